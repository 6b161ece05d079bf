/*
 * Gives one fixed sentence for each treatment code and for each job-table column, for use as
 * tooltips. TreatmentTooltip scans the treatment table for an exact code match, and ColumnTooltip
 * indexes the column table after a range check. Both return an empty QString when nothing fits,
 * and both convert the stored text with QString::fromUtf8 on every call.
 */
#include "app/gui/Tooltips.h"

#include <cstring>

#include "app/gui/JobTableModel.h"

namespace phonarium::gui {

namespace {

// Pairs a treatment code with its sentence; each entry is matched on the whole code,
// case-sensitively.
struct Sentence {
    // Compared with strcmp, so "PA1" matches only "PA1", and neither "pa1" nor "PA" will match it.
    const char* code;
    // Kept as UTF-8 bytes and turned into a QString on each lookup rather than cached.
    const char* text;
};

// Written for a record collector or listener, not an engineer: what the treatment does to the
// sound and when to choose it.
constexpr Sentence kTreatments[] = {
    {"NO", "Leaves the sound as it is: only the format, sample rate handling, dither and level management apply."},
    {"WX", "Widens the stereo image by exchanging some of the high-frequency difference between the channels."},
    {"WS1", "Widens the stereo image by shuffling the difference signal, a gentler blend of Blumlein Delta."},
    {"BW", "A stronger WEXHOLDEN widening for recordings whose stereo image is narrow."},
    {"BD", "Blumlein shuffling: raises the bass of the left-right difference so the stereo image is fuller at low frequencies."},
    {"CF", "Blumlein shuffling blended for recordings made with crossed figure-of-eight microphones."},
    {"HS", "Makes headphone listening sound more like loudspeakers in a room, with a little reverberation."},
    {"SV20", "Folds a virtual surround mix back into two channels for headphones."},
    {"SV51", "Up-mixes stereo to 5.1 surround: centre, low-frequency and delayed surround channels are derived from the stereo pair."},
    {"SV50", "Up-mixes stereo to 5.0 surround, like Solvane 51 without the low-frequency channel."},
    {"SV40", "Up-mixes stereo to 4.0 surround with a WEXHOLDEN-widened front pair."},
    {"PA1", "Plays back a flat needle drop of a stereo LP or 45 with the standard RIAA curve."},
    {"PA2", "Plays back a flat needle drop of an early Decca or London LP with its own curve."},
    {"PA3", "Plays back a flat needle drop of a record cut with the TELDEC or AES curve."},
    {"PB1", "Plays back a flat needle drop of a record cut with the NAB curve."},
    {"PB2", "Plays back a flat needle drop of an early Columbia LP with its own curve."},
    {"PC", "Plays back a flat needle drop of a record cut with the CCIR curve."},
    {"PD", "Plays back a flat needle drop with the curve of the Quad 22 pre-amplifier with all its buttons pressed."},
    {"PF", "Plays back a flat needle drop of an acoustic (pre-electric) record without a turnover curve."},
    {"RF", "Removes turntable rumble below the lowest musical notes without changing the rest of the sound."},
    {"BL", "Turns a mono recording into a natural-sounding pseudo-stereo image for loudspeakers."},
    {"BH", "Turns a mono recording into a natural-sounding pseudo-stereo image for headphones."},
    {"QS", "Decodes a QS (Regular Matrix) quadraphonic record or tape into four channels."},
    {"SQ", "Decodes an SQ quadraphonic record or tape into four channels."},
    {"UHJ", "Decodes a two-channel Ambisonic UHJ recording into four channels."},
    {"PZ1", "Applies the RIAA recording curve, the inverse of playback equalisation, for example to undo a pre-amplifier."},
    {"CD", "Removes the treble boost of a CD mastered with pre-emphasis."},
    {"CNR", "Reduces tape hiss of cassettes while leaving loud high frequencies almost untouched."},
    {"SNR", "Lowers steady hiss and surface noise frequency by frequency, learning the noise from the quietest passages or from a stretch of noise alone."},
    {"GR", "Simulates playing the music from a vinyl record: stylus distortion and surface noise (24-bit output)."},
    {"PE", "Plays back a flat needle drop of a record cut with a 500 Hz turnover and flat treble."},
    {"CS51", "Up-mixes stereo to 5.1 surround for a cinema-like sound, with hiss reduction on the surround channels."},
    {"CS40", "Up-mixes stereo to 4.0 surround for a cinema-like sound, with hiss reduction on the surround channels."},
    {"WXT", "WEXHOLDEN widening with a time-symmetric response, which keeps transients free of smearing."},
    {"UNL", "Removes subsonic and DC content that limits the level of a recording, giving back headroom."},
    {"HUM", "Removes 50 Hz and 60 Hz mains hum and its harmonics."},
    {"HUMB", "Removes mains hum and gently lifts the bass to make up for what the hum filters take away."},
    {"PS", "Plays back a flat needle drop made with a displacement (strain-gauge style) cartridge."},
    {"HR", "Up-converts to twice the sample rate and 24 bits for high-resolution output."},
    {"PG", "Plays back a flat needle drop of a European 78 rpm record."},
    {"PH", "Plays back a flat needle drop of an American 78 rpm record."},
    {"PJ", "Plays back a flat needle drop of a Columbia 78 rpm record."},
    {"PK", "Plays back a needle drop made with a ceramic cartridge, which responds to amplitude rather than velocity."},
    {"PP1", "Plays back a needle drop made with a strain-gauge or light-valve cartridge, RIAA records."},
    {"PP2", "Plays back a needle drop made with a displacement cartridge, RIAA records."},
    {"PP3", "Plays back a needle drop through a virtual moving-magnet RIAA pre-amplifier, including its loading."},
    {"CD4", "Decodes a 96 kHz needle drop of a JVC CD-4 discrete quadraphonic record into four channels."},
    {"CD4HQ", "Decodes a CD-4 record like JVC CD-4, with a finer de-emphasis and output matrix."},
    {"MH", "Decodes a Matrix H quadraphonic broadcast or record into four channels."},
    {"C22", "Decodes a tape recorded through a Zoz 22 noise-reduction card, calibrated by its Dolby tone."},
    {"TA", "Converts a 15 ips tape recorded with CCIR equalisation to NAB playback."},
    {"TB", "Converts a 15 ips tape recorded with NAB equalisation to CCIR playback."},
    {"TC", "Converts a 7.5 ips tape recorded with CCIR equalisation to NAB playback."},
    {"TD", "Converts a 7.5 ips tape recorded with NAB equalisation to CCIR playback."},
    {"VL", "Makes the deep bass mono, removing the rumble and groove noise that live in the channel difference."},
};

// The bound is JobTableModel::kColumnCount, so a list with more entries than the model has columns
// will not compile. Entry i is the tooltip of column i, so the order must follow the model's
// column numbering.
constexpr const char* kColumns[JobTableModel::kColumnCount] = {
    "The source file as it was added; the settings choose whether the folder and extension are shown.",
    "The container of the source file (WAV, AIFF, AIFF-C or FLAC) and the output type when it changes.",
    "What the job is doing or how it ended, with any warning or error.",
    "Progress of the current step of the job.",
    "Length of the audio, in minutes and seconds.",
    "Sample rate of the source, and of the output when it changes.",
    "Channels of the source, and of the output when the treatment changes them.",
    "Bits per sample of the source, and of the output when it changes.",
    "The treatments applied: Enhancement 1, then Enhancement 2.",
    "The file written by the conversion; existing files are never replaced.",
};

}  // namespace

// Linear search in table order, and the first match wins. A repeated code further down would never
// be reached.
QString TreatmentTooltip(const char* code) {
    // strcmp needs two valid strings, so a null code stops here with an empty result.
    if (!code) return {};
    for (const Sentence& s : kTreatments)
        if (std::strcmp(s.code, code) == 0) return QString::fromUtf8(s.text);
    // An unknown code gives an empty QString, which the caller can treat as having no tooltip.
    return {};
}

QString ColumnTooltip(int column) {
    // A negative or too-large index returns empty instead of reading outside the array; for
    // example, column -1 gives no tooltip.
    if (column < 0 || column >= JobTableModel::kColumnCount) return {};
    return QString::fromUtf8(kColumns[column]);
}

}  // namespace phonarium::gui
