/*
 * Maps a setting's store key to one sentence of help text, using a fixed table searched from the
 * top. The table sits in an unnamed namespace, so SettingTooltip is the only code that reads it. A
 * key that no row holds yields an empty string.
 */
#include "app/gui/SettingTooltips.h"

namespace phonarium::gui {

namespace {

// One row of the table: a store key and the sentence shown for it. Both point at string literals,
// so a row owns no memory.
struct Sentence {
    // Store keys begin with a capital letter, e.g. "ClipThreshold". Matching is exact and
    // case-sensitive, so "clipThreshold" finds nothing.
    const char* key;
    // SettingTooltip reads this as UTF-8, so a sentence may hold characters beyond ASCII.
    const char* text;
};

// constexpr, so the whole table is fixed at compile time. Row order would matter only if a key
// appeared twice, since the search stops at the first match.
constexpr Sentence kSettings[] = {
    {"WarnPreprocess", "Ask before converting a file that this program has already converted once."},
    {"ShowFileExt", "Show the extension of each source file name in the table."},
    {"ShowFullPath", "Show the folder of each source file in the table, not only its name."},
    {"ClipManagement", "What to do when the treated audio would exceed full scale: ask, clamp the loud samples, or lower the whole file."},
    {"ClipThreshold", "How many decibels of clipping are tolerated before the clipping question is asked (0 or more)."},
    {"HiResType", "Whether Hi-Res treatments may raise the sample rate and bit depth of the output."},
    {"DitherType", "Add a little noise when reducing the bit depth, which avoids distortion in quiet passages."},
    {"AmbisonicUhjRegime", "How the four speakers of an Ambisonic UHJ decode are balanced between front and rear."},
    {"RazeziDistortionTapOff", "Output only the distortion the vinyl model adds, to hear what it does."},
    {"RazeziDistortion", "How much stylus tracing distortion the vinyl model adds."},
    {"RazeziNoise", "The level of the surface noise the vinyl model adds; at the left end it is off."},
    {"DolbyTone", "The level at which the Dolby reference tone of a Zoz 22 tape was recorded."},
    {"PhonographRegime", "How the two channels of a record are used: stereo, mono from both walls, a blend, or the vertical signal."},
    {"CaptureSpeed", "The speed the record was played at for the transfer, so that it can be corrected to the right speed."},
    {"UseGainRanging", "Set the working level of a needle drop automatically before the other restoration steps."},
    {"UseCartridgeBalance", "Even out a level difference between the left and right channels of the cartridge."},
    {"UseDiscEchoRemoval", "Reduce the pre-echo and post-echo printed through from neighbouring grooves."},
    {"UsePhlux2ResponseCorrection", "Correct the frequency response of the RARED-EV cartridge."},
    {"PhonographPopClick", "Remove pops and clicks, or also the finer crackle, from needle drops."},
    {"UseLpDistortionCancel", "Cancel the tracing distortion of a rounded stylus on inner grooves of LPs."},
    {"LpDistortionStylusRadius", "The tip radius of the stylus used for the transfer, for distortion cancellation."},
    {"PhonographScratch", "Remove the noise of needle scratches, optionally restoring the treble they mask."},
    {"UseVorlanOne", "Make the deep bass mono, which removes rumble and groove noise in the channel difference."},
    {"UseRumbleFilter", "Remove turntable rumble below the lowest musical notes."},
    {"UseHumRemoval", "Remove 50 Hz and 60 Hz mains hum and its harmonics."},
    {"UseHumRemovalBassCompensation", "Lift the bass gently to make up for what hum removal takes away."},
    {"UseCartridgeBalanceCD4", "Even out a level difference between the cartridge channels of a CD-4 transfer."},
    {"UsePhlux2CrosstalkCD4", "Compensate the crosstalk of the RARED-EV cartridge in CD-4 decoding."},
    {"PopClickCD4", "Remove pops and clicks, or also crackle, when decoding CD-4 records."},
    {"UseVorlanOneCD4", "Make the deep bass mono when decoding CD-4 records."},
    {"UseRumbleFilterCD4", "Remove turntable rumble when decoding CD-4 records."},
    {"UseHumRemovalCD4", "Remove mains hum when decoding CD-4 records."},
    {"UseHumRemovalBassCompensationCD4", "Lift the bass gently after hum removal when decoding CD-4 records."},
    {"OutputCD4", "Write the four decoded channels, or put the difference signal in the back pair to check the decode."},
    {"UseWowCorrection", "Correct slow pitch wobble caused by an off-centre record hole."},
    {"RotationalSpeedWow", "The turntable speed of the record, which sets the rate of the wobble."},
    {"PitchCorrectionWow", "Find the pitch correction automatically, or compute it from the tonearm geometry below."},
    {"TonearmSwayWow", "How far the tonearm swings sideways with each turn, in millimetres."},
    {"StartDiameterWow", "The groove diameter where the recording starts, in millimetres (300 mm for a 12 inch record)."},
    {"StopDiameterWow", "The groove diameter where the recording ends, in millimetres."},
    {"CalculateSrcR128", "Measure the EBU R128 loudness of each source file."},
    {"CalculateDstR128", "Measure the EBU R128 loudness of each converted file."},
    {"DstBwfMetadata", "Write broadcast-wave metadata, including loudness, into converted WAV files."},
    {"AdjustDstR128", "Change the level of each converted file so that its loudness meets the target."},
    {"AdjustDstR128Level", "The loudness target for converted files, in LUFS."},
};

}  // namespace

QString SettingTooltip(const QString& key) {
    // Linear search over the rows. QLatin1String compares each key without building a QString per
    // row. For "ClipThreshold", the fifth row matches and its sentence is returned.
    for (const Sentence& s : kSettings)
        if (key == QLatin1String(s.key)) return QString::fromUtf8(s.text);
    // Reached when no row matches; the result is an empty QString.
    return {};
}

}  // namespace phonarium::gui
