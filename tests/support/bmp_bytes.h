// BMP files put together byte by byte for the tests and the fuzz seeds, independently of the
// project's writer so that a fixture cannot inherit its mistakes. A fixture names only the
// fields it changes: BmpHeader(2, 2).bitCount(8).bytes().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

inline void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

// The 14-byte file header and the information header of a 24-bit file as common writers lay
// them out: the pixel data right after the information header, and the file size the
// header's own sizes call for (modulo 2^32, as a 32-bit writer would store it).
class BmpHeader {
  public:
    BmpHeader(uint32_t width, uint32_t height) : width_(width), height_(height) {}

    BmpHeader& planes(uint32_t value) {
        planes_ = value;
        return *this;
    }
    BmpHeader& bitCount(uint32_t value) {
        bitCount_ = value;
        return *this;
    }
    // An information header of this many bytes (at least 40); what lies past the 40 known
    // ones is zero, and the pixel data offset moves with it.
    BmpHeader& infoSize(uint32_t value) {
        infoSize_ = value;
        return *this;
    }
    BmpHeader& signature(char first, char second) {
        signature_[0] = first;
        signature_[1] = second;
        return *this;
    }

    Bytes bytes() const {
        const uint32_t pixelOffset = 14 + infoSize_;
        Bytes out;
        out.push_back(static_cast<unsigned char>(signature_[0]));
        out.push_back(static_cast<unsigned char>(signature_[1]));
        put32(out, pixelOffset + width_ * height_ * 3u);  // bfSize
        put32(out, 0);                                    // bfReserved1, bfReserved2
        put32(out, pixelOffset);                          // bfOffBits
        put32(out, infoSize_);                            // biSize
        put32(out, width_);                               // biWidth
        put32(out, height_);                              // biHeight
        put16(out, planes_);                              // biPlanes
        put16(out, bitCount_);                            // biBitCount
        out.resize(pixelOffset, 0);  // no compression, no palette, the rest of the fields zero
        return out;
    }

  private:
    uint32_t width_;
    uint32_t height_;
    uint32_t planes_ = 1;
    uint32_t bitCount_ = 24;
    uint32_t infoSize_ = 40;
    char signature_[2] = {'B', 'M'};
};

// count bytes that differ from pixel to pixel and channel to channel; another seed gives
// another picture.
inline Bytes patternBytes(size_t count, unsigned seed = 7) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned char>((i * 31 + seed * 17 + i / 7) & 0xFF);
    }
    return out;
}

inline Bytes concat(Bytes front, const Bytes& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The first length bytes, as a file that ends early.
inline Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

}  // namespace testsupport
