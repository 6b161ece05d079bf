// Bounded reading of a byte image: every read checks the bytes left, sizes are 64-bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace phonarium {

// A read position over a span it does not own, so the bytes must outlive the cursor and any
// sub-cursor. A failed read leaves both the position and the output untouched.
class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const uint8_t> bytes) : data_(bytes) {}

    uint64_t size() const { return data_.size(); }
    uint64_t position() const { return pos_; }
    uint64_t remaining() const { return data_.size() - pos_; }
    // Compares with remaining() rather than adding n to pos_, so a huge n cannot overflow and
    // wrongly pass.
    bool has(uint64_t n) const { return n <= remaining(); }
    const uint8_t* here() const { return data_.data() + pos_; }

    // Moves to an absolute position; false (and no move) when it lies beyond the end.
    bool seek(uint64_t position) {
        if (position > data_.size()) return false;
        pos_ = position;
        return true;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        pos_ += n;
        return true;
    }
    // A cursor over the next n bytes (advancing past them); false when fewer remain.
    bool sub(uint64_t n, ByteCursor& out) {
        if (!has(n)) return false;
        // The sub-cursor starts at its own position 0 and shares the same bytes.
        out = ByteCursor(data_.subspan(pos_, n));
        pos_ += n;
        return true;
    }
    bool bytes(void* dst, uint64_t n) {
        if (!has(n)) return false;
        // The guard lets n be 0 with a null dst.
        if (n) std::memcpy(dst, here(), n);
        pos_ += n;
        return true;
    }
    bool fourcc(std::string& out) {
        char c[4];
        if (!bytes(c, 4)) return false;
        out.assign(c, 4);
        return true;
    }
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    bool u16le(uint16_t& v) { return uint(v, 2, false); }
    bool u16be(uint16_t& v) { return uint(v, 2, true); }
    bool u32le(uint32_t& v) { return uint(v, 4, false); }
    bool u32be(uint32_t& v) { return uint(v, 4, true); }
    bool u64le(uint64_t& v) { return uint(v, 8, false); }
    bool u16(uint16_t& v, bool bigEndian) { return uint(v, 2, bigEndian); }
    bool u32(uint32_t& v, bool bigEndian) { return uint(v, 4, bigEndian); }

private:
    template <typename T>
    bool uint(T& v, int n, bool bigEndian) {
        if (!has(static_cast<uint64_t>(n))) return false;
        const uint8_t* p = here();
        uint64_t x = 0;
        // Byte i of the value lands at bits 8*(n-1-i). For the bytes 12 34, big-endian reads p[0]
        // first and gives 0x1234, while little-endian reads p[1] first and gives 0x3412.
        for (int i = 0; i < n; ++i) x |= static_cast<uint64_t>(p[bigEndian ? i : n - 1 - i]) << (8 * (n - 1 - i));
        v = static_cast<T>(x);
        pos_ += static_cast<uint64_t>(n);
        return true;
    }

    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

// Appending numbers to a growable byte image.
inline void PutU16(std::vector<uint8_t>& b, uint16_t v, bool bigEndian) {
    if (bigEndian) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
    else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
}
inline void PutU32(std::vector<uint8_t>& b, uint32_t v, bool bigEndian) {
    // The shifts take the most significant byte first for big-endian: 0x11223344 appends 11 22 33
    // 44, and little-endian appends 44 33 22 11.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}
// Copies exactly four characters and no terminator, so id must hold at least four.
inline void PutFourCC(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

}  // namespace phonarium
