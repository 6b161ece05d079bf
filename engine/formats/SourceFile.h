// Read-only sources of bytes for the readers: a bounded interface with one file variant and
// one memory variant, so that a header is parsed the same way from disk, from a test's image
// and inside an in-memory fuzz target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace phonarium {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t length() const = 0;
    // Reads exactly n bytes at offset; false (nothing promised about out) when the source holds
    // fewer bytes there or reading fails.
    virtual bool read(uint64_t offset, uint8_t* out, uint64_t n) const = 0;
    // Reads up to n bytes at offset; returns the count read (0 at or past the end).
    virtual uint64_t readSome(uint64_t offset, uint8_t* out, uint64_t n) const = 0;
};

// A byte image held by the caller, which must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t length() const override { return bytes_.size(); }
    bool read(uint64_t offset, uint8_t* out, uint64_t n) const override;
    uint64_t readSome(uint64_t offset, uint8_t* out, uint64_t n) const override;

private:
    std::span<const uint8_t> bytes_;
};

// A source file opened for reading only. Anything but a regular file (a FIFO, a device, a
// directory, a link to one of them) is refused before a byte is read: the file is opened
// without blocking and checked with fstat, so a FIFO cannot stall the batch nor /dev/zero
// feed it forever. The length is taken once, at opening.
class SourceFile final : public ByteSource {
public:
    explicit SourceFile(const std::string& path);
    ~SourceFile() override;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Why the file could not be opened (the system's description), when !ok().
    const std::string& failureReason() const { return reason_; }

    uint64_t length() const override { return length_; }
    bool read(uint64_t offset, uint8_t* out, uint64_t n) const override;
    uint64_t readSome(uint64_t offset, uint8_t* out, uint64_t n) const override;

private:
    int fd_ = -1;
    uint64_t length_ = 0;
    std::string reason_;
};

}  // namespace phonarium
