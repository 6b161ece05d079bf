// Sample-level statistics of one stage of the signal: per-channel peak and energy, and for
// stereo the sum (L+R)/2 and difference (L-R)/2 signals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace phonarium::metrics {

inline constexpr uint32_t kMaxLevelChannels = 6;

// Sums of squares and peaks, accumulated over successive pieces of an interleaved buffer.
struct ChannelLevels {
    explicit ChannelLevels(uint32_t channelCount) : channels(channelCount) {}
    // Levels for a pass over samples of `channelCount` channels, none beyond kMaxLevelChannels.
    static std::optional<ChannelLevels> For(uint32_t channelCount) {
        if (channelCount < 1 || channelCount > kMaxLevelChannels) return std::nullopt;
        return ChannelLevels(channelCount);
    }
    uint32_t channels;
    uint64_t frames = 0;
    std::array<double, kMaxLevelChannels> sumSquares{};
    std::array<double, kMaxLevelChannels> peak{};
    double sumMid = 0, sumSide = 0, peakMid = 0, peakSide = 0;  // stereo only

    // Adds `frameCount` frames (channels must be 1 .. kMaxLevelChannels).
    void Add(const double* samples, uint64_t frameCount);
};

// The figures reported from the accumulated levels, with full scale `fullScale`.
struct LevelFigures {
    std::array<double, kMaxLevelChannels> peak{}, peakdB{}, rms{}, crest{};
    // Stereo
    double rmsRatio = 0, rmsRatiodB = 0;
    double peakMid = 0, peakMiddB = 0, rmsMid = 0;
    double peakSide = 0, peakSidedB = 0, rmsSide = 0;
    double leq = 0, ccc = 0;
    // Six channels: surround channels weighted by 1.41, the LFE left out.
    double rms51 = 0, leq51 = 0;
};

LevelFigures SummariseLevels(const ChannelLevels& levels, double fullScale);

}  // namespace phonarium::metrics
