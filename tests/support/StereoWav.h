// A plain 16-bit stereo 44.1 kHz WAV file written byte by byte, for tests that need a small
// source without another library.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace phonarium::testing {

// Writes `frames` frames whose left and right samples are sample(i).first and .second; false
// when the file cannot be written.
template <typename Sample>
bool WriteStereoWav16(const std::string& path, uint32_t frames, Sample&& sample) {
    std::string b;
    auto put16 = [&b](uint32_t v) {
        b.push_back(char(v & 0xff));
        b.push_back(char((v >> 8) & 0xff));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    b += "RIFF";
    put32(36 + frames * 4);
    b += "WAVEfmt ";
    put32(16);
    put16(1);  // integer samples
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    b += "data";
    put32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const std::pair<int16_t, int16_t> s = sample(i);
        put16(uint16_t(s.first));
        put16(uint16_t(s.second));
    }
    std::ofstream out(path, std::ios::binary);
    out << b;
    return static_cast<bool>(out);
}

}  // namespace phonarium::testing
