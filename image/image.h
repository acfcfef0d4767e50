// An RGB picture of 8-bit channels and its 24-bit BMP files.
//
// Both programs agree on one BMP layout: a 54-byte header, then the rows with no padding,
// image row 0 first, each pixel stored blue, green, red. The reader checks only the planes
// and bit-count fields and reads everything else at fixed offsets.
#pragma once

#include <cstdint>

class Image {
  public:
    uint32_t width;
    uint32_t height;
    // width * height * 3 bytes, red, green, blue per pixel, row 0 first, rows without gaps;
    // obtained with malloc/realloc and owned by this image alone. Null in an empty image.
    unsigned char* pixels;

    // An empty image: 0 x 0, no buffer.
    Image();
    // A width x height image with undefined contents. If the byte count does not fit in
    // 32 bits, or the buffer cannot be had, the image is empty instead.
    Image(uint32_t width, uint32_t height);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Channels as floats, 0.0 = byte 0 and 1.0 = byte 255. The caller keeps x and y inside
    // the image; neither function checks.
    inline void getPixel(uint32_t x, uint32_t y, float& r, float& g, float& b) const;
    inline void setPixel(uint32_t x, uint32_t y, float r, float g, float b);

    // Writes the image as a BMP file. 1 once the whole file is in place, 0 (after one console
    // line) if it could not be written. Where a rename loses nothing, the file is replaced
    // by one and a failed save leaves an earlier file at path as it was; devices, FIFOs,
    // files with other names or owners are written in place (image.cpp says when).
    int saveBMP(const char* path) const;
    // Replaces size and contents with those of a BMP file. 1 on success, 0 after one console
    // line on failure; the image is then good only for destruction or another load. Anything
    // but a regular file is refused at once, without waiting for a FIFO's writer.
    int loadBMP(const char* path);
};

// The single-precision number nearest to 1/255, bits 0x3B808081. A byte times this constant
// is not always the same float as the byte divided by 255; the multiplication is the rule.
constexpr float byteToChannelFactor = 0x1.010102p-8f;

// A channel's byte: the float times 255 in double (exact for every float), truncated toward
// zero to 64 bits, low 8 bits kept. Nothing is clamped, so values outside 0..1 wrap modulo
// 256 (1.1 stores 24, -0.1 stores 231). NaN, and products beyond the 64-bit range, store 0.
inline unsigned char channelToByte(float value) {
    const double scaled = static_cast<double>(value) * 255.0;
    if (!(scaled >= -0x1p63 && scaled < 0x1p63)) {
        return 0;
    }
    return static_cast<unsigned char>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
}

inline float byteToChannel(unsigned char byte) {
    return static_cast<float>(byte) * byteToChannelFactor;
}

inline void Image::getPixel(uint32_t x, uint32_t y, float& r, float& g, float& b) const {
    const unsigned char* p = pixels + (static_cast<uint32_t>(y * width + x) * 3u);
    r = byteToChannel(p[0]);
    g = byteToChannel(p[1]);
    b = byteToChannel(p[2]);
}

inline void Image::setPixel(uint32_t x, uint32_t y, float r, float g, float b) {
    unsigned char* p = pixels + (static_cast<uint32_t>(y * width + x) * 3u);
    p[0] = channelToByte(r);
    p[1] = channelToByte(g);
    p[2] = channelToByte(b);
}
