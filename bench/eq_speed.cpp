// Speed of the equalisation treatments on a long 96 kHz stereo buffer, as a multiple of real
// time on the calling thread.
//
//   eq_speed [minutes]        (default 10)
//
// Each row runs as Enhancement 1 of a job through the enhancement dispatcher, exactly as a
// conversion runs it, with the restoration chain's other steps off: the RIAA curve with the
// zero-phase rumble filter (its temporary buffer allocated in the timed region, as in a
// conversion), the RIAA recording curve, and the 15 ips CCIR > NAB tape conversion. The figure
// is audio duration divided by processing time (higher is faster). A last line times the
// equalisation stage of A1 alone, handed an existing temporary buffer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

using namespace phonarium;

namespace {

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = 96000;
    const auto frames = static_cast<uint32_t>(minutes * 60 * rate);
    std::printf("Equalisation rows on %.1f minutes of 96 kHz stereo (%u frames)\n", minutes, frames);

    std::vector<double> source(size_t{frames} * 2);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> noise(-4e6, 4e6);
    for (auto& v : source) v = noise(gen);

    const struct {
        FilterType type;
        const char* label;
    } rows[] = {
        {filter::kPhonoA1, "Phonograph EQ A1 (RIAA) + Orvalis Rumble Filter"},
        {filter::kPhonoAntiA1, "Phonograph anti-EQ A1 (RIAA)"},
        {filter::kTapeA, "Tape EQ A (15 ips CCIR > NAB)"},
    };
    QuietHost host;
    AudioFile job("/bench/source.wav", false, false, &host);
    job.useGainRanging = job.useCartridgeBalance = job.useDiscEchoRemoval = false;
    job.useWowCorrection = job.usePhlux2ResponseCorrection = job.useLpDistortionCancel = false;
    job.useVorlanOne = job.useHumFilter = false;
    job.phonographPopClick = job.phonographScratch = 1;
    job.useRumbleFilter = true;
    for (const auto& row : rows) {
        job.filterType_1 = row.type;
        job.srcChannels = 2;
        job.dstChannels_1 = 2;
        job.dstFrames = frames;
        job.dstFrameRate = rate;
        job.dstFileType = file_type::kWAV;
        job.error = 0;
        job.audioBuf_0 = source;
        job.audioBuf_1.assign(size_t{frames} * 2, 0.0);

        const auto start = std::chrono::steady_clock::now();
        job.StereoEnhancement(1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-50s %8.1fx real time  (%.2f s)%s\n", row.label, minutes * 60 / seconds, seconds,
                    job.error ? "  FAILED" : "");
        AudioFile::Free(job.audioBuf_1);
    }

    // The equalisation stage alone, handed a temporary buffer that already exists: the part
    // of the A1 figure above that is not the allocation of the chain's temporary buffer.
    job.filterType_1 = filter::kPhonoA1;
    job.error = 0;
    job.audioBuf_0 = source;
    job.audioBuf_1.assign(size_t{frames} * 2, 0.0);
    SampleBuffer scratch;
    scratch.assign(size_t{frames} * 2, 0.0);
    const auto start = std::chrono::steady_clock::now();
    job.EqualisationStage(1, true, scratch);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-50s %8.1fx real time  (%.2f s)%s\n", "  of which the stage, temporary buffer given", minutes * 60 / seconds,
                seconds, job.error ? "  FAILED" : "");
    return 0;
}
