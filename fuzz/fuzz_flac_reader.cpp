// Fuzzes the FLAC reader (see ReaderFuzzing.h).
#include "ReaderFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return phonarium::fuzz::FuzzReaderThenWriteFlac(data, size, "flac", &phonarium::AudioFile::AnalyseFLAC);
}
