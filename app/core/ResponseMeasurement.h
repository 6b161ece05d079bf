// The frequency response of one or two enhancements: an impulse run through a job in memory
// whose slots execute the rows' own steps (StereoEnhancement), so the picture shows exactly what
// a conversion does to the signal, not a second model of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"
#include "engine/job/Catalogue.h"

namespace phonarium::app {

// The processing rates a response can be measured at.
bool IsResponseRate(double hertz);
// The rate a conversion would process the pair at: 96 kHz for the CD-4 rows (which decode
// 96 kHz transfers only), 88.2 kHz for the phonograph rows (which run at the doubled rate of a
// CD-rate transfer), else 44.1 kHz.
double DefaultResponseRate(FilterType enhancement1, FilterType enhancement2);
// Whether either enhancement is a quadrature-network row (its two outputs differ in phase).
bool HasQuadratureOutputs(FilterType enhancement1, FilterType enhancement2);

struct ResponsePoint {
    double hertz = 0;
    double decibels = 0;                // output channel 0 over the input
    std::optional<double> phaseDegrees;  // output 1 relative to output 0 (quadrature rows)
};

struct ResponseMeasurement {
    bool ok = false;
    std::string failure;  // the job's error lines when a step refused the measurement
    double rate = 0;
    std::vector<ResponsePoint> points;  // log-spaced, 10 Hz to just below Nyquist
    // The steps the snapshot would run for the pair that the measurement leaves out ("Gain
    // ranging", "Pop-click removal", ...), for a note beside the picture.
    std::vector<std::string> leftOut;
};

// Measures the pair at `rate` with the settings of `snapshot` (its enhancement fields are
// replaced). The adaptive and level-dependent restoration steps (gain ranging, channel balance,
// echo, wow, pop-click, LP distortion and needle-scratch removal) and the Razezi surface noise
// have no response of their own and are left out (for the CD-4 rows also the subcarrier: the
// impulse carries none, so the fronts show the baseband path); the fixed filters (curve, rumble, hum, Vorlan ONE, RARED-EV) follow the
// snapshot. `pointCount` frequencies are measured.
ResponseMeasurement MeasureResponse(FilterType enhancement1, FilterType enhancement2, double rate,
                                    const JobSettings& snapshot, int pointCount = 200);

// The same at the given frequencies.
ResponseMeasurement MeasureResponseAt(FilterType enhancement1, FilterType enhancement2, double rate,
                                      const JobSettings& snapshot, const std::vector<double>& hertz);

// One line per point: "hertz,dB" or "hertz,dB,degrees", after a header line.
std::vector<std::string> ResponseCsvLines(const ResponseMeasurement& measurement);

}  // namespace phonarium::app
