// Wind-up speed change of a record captured at the wrong turntable speed: the enhancement input
// is resampled in place to D / 3 times its speed and the job's frame count follows.
#include "engine/dsp/rate/WindUpSpeed.h"
#include "engine/job/AudioFile.h"
#include "engine/job/BlockLoop.h"
#include "engine/job/Catalogue.h"
#include "engine/job/Text.h"

namespace phonarium {

void AudioFile::WindUpSpeedChange() {
    static constexpr const char* kSignature = "-[AudioFile WindUpSpeedChange]";
    if (srcChannels != 2) {
        InternalError("The number of channels must be 2 in %s", kSignature);
        return;
    }
    // Only the phonograph EQ rows play records, and only the capture speeds 3 to 6 convert.
    if (!IsEqCurve(filterType_1)) return;
    const rate::WindUpConversion* conversion = rate::FindWindUpConversion(captureSpeed);
    if (conversion == nullptr) return;

    rate::WindUpResampler resampler;
    if (!resampler.prepare(dstFrameRate, captureSpeed)) {
        InternalError("Invalid frame rate in %s", kSignature);
        return;
    }
    const uint64_t frames = dstFrames;
    if (audioBuf_0.size() < 2 * frames) {
        InternalError("Unexpected buffer size in %s", kSignature);
        return;
    }

    Log("<Info>  Wind-up processing");
    BeginStep(Format("Wind-up processing from %@...", std::string(conversion->label)));

    // In place: every output frame lies at or below the input frames it is made of, and the
    // resampler keeps the few older input frames it still needs.
    const uint64_t outFrames = resampler.outputFrames(frames);
    double* samples = audioBuf_0.data();
    RunInBlocks(*this, outFrames, 0,
                [&](uint64_t b, uint64_t e) { resampler.process(samples, frames, samples, b, e); });
    audioBuf_0.resize(2 * outFrames);
    dstFrames = static_cast<uint32_t>(outFrames);
}

}  // namespace phonarium
