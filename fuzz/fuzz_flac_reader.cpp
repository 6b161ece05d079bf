// Fuzzes the FLAC reader in memory (see ReaderFuzzing.h).
#include "ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    phonarium::fuzz::FuzzReader(data, size, "fuzz.flac", &phonarium::AudioFile::AnalyseFLAC);
    return 0;
}
