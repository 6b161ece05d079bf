// Speed of the two CD-4 rows on a long 96 kHz 24-bit needle drop, as a multiple of real time.
//
//   cd4_speed [minutes]        (default 10)
//
// The source is a synthetic CD-4 record (a front tone and a back tone on both walls, the 30 kHz
// carrier modulated by their difference). Each row is timed twice on one core:
//   row          Enhancement 1 through the enhancement dispatcher, as a conversion runs it:
//                the input stage, the phonograph chain with the CD-4 settings, the output stage;
//   demodulator  the two CD-4 stages alone, the chain replaced by a copy of the baseband.
// The figure is audio duration divided by the processing thread's CPU time (higher is faster;
// on a shared machine the wall-clock time, shown beside it, depends on the other load). Buffers
// are refilled outside the timed regions.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "tests/support/CD4Record.h"

using namespace phonarium;

namespace {

class QuietHost : public EngineHost {
public:
    void Log(const std::string&) override {}
    std::string StoredSetting(const std::string&) override { return {}; }
};

void Prepare(AudioFile& job, FilterType type, const std::vector<double>& record, uint32_t frames) {
    job.filterType_1 = type;
    job.srcChannels = 2;
    job.dstChannels_1 = job.dstChannels_2 = 6;
    job.srcFrames = job.dstFrames = frames;
    job.srcFrameRate = job.dstFrameRate = 96000;
    job.srcSampleBits = job.dstSampleBits = 24;
    job.dstFileType = file_type::kWAV;
    job.rmsRatio = 1.0;
    job.error = 0;
    job.warning = 0;
    job.audioBuf_0 = record;
    job.audioBuf_1.assign(size_t{frames} * 6, 0.0);
}

struct Clock {
    double wall, cpu;
    static Clock Now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec)};
    }
    Clock Since(const Clock& start) const { return {wall - start.wall, cpu - start.cpu}; }
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto frames = static_cast<uint32_t>(minutes * 60 * 96000);
    std::printf("CD-4 rows on %.1f minutes of 96 kHz 24-bit stereo (%u frames)\n", minutes, frames);

    testing::CD4Programme programme(frames);
    testing::AddTone(programme.leftFront, 1000, 0.1, 8388608.0);
    testing::AddTone(programme.rightFront, 1000, 0.1, 8388608.0);
    testing::AddTone(programme.leftBack, 700, 0.1, 8388608.0);
    testing::AddTone(programme.rightBack, 700, 0.1, 8388608.0);
    testing::CD4Cut cut;
    cut.emphasis = testing::CD4Emphasis::JVC;
    const std::vector<double> record = testing::CutCD4Record(programme, cut);
    programme = testing::CD4Programme(0);

    QuietHost host;
    AudioFile job("/bench/quad.wav", false, false, &host);
    for (FilterType type : {filter::kCD4, filter::kCD4HQ}) {
        Prepare(job, type, record, frames);
        Clock start = Clock::Now();
        job.StereoEnhancement(1);
        const Clock row = Clock::Now().Since(start);
        const bool rowFailed = job.error != 0;

        Prepare(job, type, record, frames);
        start = Clock::Now();
        job.CD4_Quadraphonic_1_InputSubFM(1);
        job.CD4_Quadraphonic_DifferenceChannel(1);
        for (uint64_t n = 0; n < frames; ++n) {
            job.audioBuf_1[6 * n] = job.audioBuf_0[2 * n];
            job.audioBuf_1[6 * n + 1] = job.audioBuf_0[2 * n + 1];
        }
        job.CD4_Quadraphonic_2_LevelCompOutput(1);
        const Clock demodulator = Clock::Now().Since(start);

        const std::string name = FilterName(type);
        if (rowFailed)
            std::printf("%-32s row          FAILED (a step of the chain is not available)\n", name.c_str());
        else
            std::printf("%-32s row          %8.1fx real time  (CPU %.2f s, wall %.2f s)\n", name.c_str(),
                        minutes * 60 / row.cpu, row.cpu, row.wall);
        std::printf("%-32s demodulator  %8.1fx real time  (CPU %.2f s, wall %.2f s)%s\n", name.c_str(),
                    minutes * 60 / demodulator.cpu, demodulator.cpu, demodulator.wall, job.error ? "  FAILED" : "");
    }
    return 0;
}
