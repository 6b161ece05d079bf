// Speed of each spatial row on a long 96 kHz stereo buffer, as a multiple of real time.
//
//   spatial_speed [minutes]        (default 10)
//
// Each row runs as Enhancement 1 of a job through the enhancement dispatcher, exactly as a
// conversion would run it, on the same noise source; the figure is audio duration divided
// by processing time (higher is faster). The source buffer is refreshed between rows
// (WEXHOLDEN T-Sym uses it as scratch) outside the timed region.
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
    std::printf("Spatial rows on %.1f minutes of 96 kHz stereo (%u frames)\n", minutes, frames);

    std::vector<double> source(size_t{frames} * 2);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> noise(-8e6, 8e6);
    for (auto& v : source) v = noise(gen);

    const FilterType rows[] = {
        filter::kWexholden,     filter::kWexholdenWS1, filter::kBrideOfWexholden, filter::kBlumleinDelta,
        filter::kCrossedFours,  filter::kDavuRivuv,    filter::kSolvane20,        filter::kSolvane51,
        filter::kSolvane50,     filter::kSolvane40,    filter::kWexholdenTSym,    filter::kBrevikantLoudspeakers,
        filter::kBrevikantHeadphones, filter::kQS,     filter::kSQ,               filter::kMatrixH,
        filter::kUHJ,
    };
    QuietHost host;
    AudioFile job("/bench/source.wav", false, false, &host);
    for (FilterType type : rows) {
        const uint32_t channels = IsSixChannel(type) ? 6 : 2;
        job.filterType_1 = type;
        job.srcChannels = 2;
        job.dstChannels_1 = channels;
        job.dstFrames = frames;
        job.dstFrameRate = rate;
        job.dstFileType = file_type::kWAV;
        job.ccc = 4.5;
        job.error = 0;
        job.audioBuf_0 = source;
        job.audioBuf_1.assign(size_t{frames} * channels, 0.0);

        const auto start = std::chrono::steady_clock::now();
        job.StereoEnhancement(1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-28s %8.1fx real time  (%.2f s)%s\n", FilterName(type).c_str(), minutes * 60 / seconds, seconds,
                    job.error ? "  FAILED" : "");
        AudioFile::Free(job.audioBuf_1);
    }
    return 0;
}
