// Jobs for the pop-click, hum and Vorlan ONE tests.
#pragma once

#include <memory>
#include <vector>

#include "ClickMaterial.h"
#include "TestHost.h"
#include "engine/job/AudioFile.h"

namespace phonarium::test {

// A job at `rate` whose slot 1 reads `source` (two channels) and writes `outChannels` channels.
inline std::unique_ptr<AudioFile> MakeRestorationJob(TestHost& host, FilterType type, double rate,
                                                     const std::vector<double>& source, uint32_t outChannels = 2) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false, &host);
    job->filterType_1 = type;
    job->srcChannels = 2;
    job->dstChannels_1 = outChannels;
    job->dstChannels_2 = outChannels;
    job->dstFrameRate = rate;
    job->dstFrames = static_cast<uint32_t>(source.size() / 2);
    job->dstSampleBits = 24;
    job->audioBuf_0 = source;
    job->audioBuf_1.assign(static_cast<size_t>(job->dstFrames) * outChannels, 0.0);
    return job;
}

}  // namespace phonarium::test
