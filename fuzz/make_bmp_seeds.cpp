// Writes the seed corpus of the loadBMP fuzz target into a directory: well-formed files of
// several sizes and one file of each malformed kind the reader has to cope with. The bytes
// are put together here field by field, not with the project's writer, so that the seeds
// do not inherit its mistakes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

struct Header {
    uint32_t width;
    uint32_t height;
    uint32_t planes = 1;
    uint32_t bitCount = 24;
    uint32_t infoSize = 40;
    const char* signature = "BM";
};

// The 14-byte file header and an information header of infoSize bytes (at least 40).
Bytes header(const Header& h) {
    Bytes out;
    out.push_back(static_cast<unsigned char>(h.signature[0]));
    out.push_back(static_cast<unsigned char>(h.signature[1]));
    const uint32_t offset = 14 + h.infoSize;
    put32(out, offset + h.width * h.height * 3u);
    put32(out, 0);
    put32(out, offset);
    put32(out, h.infoSize);
    put32(out, h.width);
    put32(out, h.height);
    put16(out, h.planes);
    put16(out, h.bitCount);
    out.resize(offset, 0);
    return out;
}

// count bytes of a pattern that makes every pixel and every channel different.
Bytes pattern(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

Bytes valid(uint32_t width, uint32_t height) {
    return concat(header({width, height}), pattern(size_t{width} * height * 3));
}

// Rows padded to a multiple of 4 bytes, as other writers store them.
Bytes padded(uint32_t width, uint32_t height) {
    const size_t row = (size_t{width} * 3 + 3) / 4 * 4;
    return concat(header({width, height}), pattern(row * height));
}

bool write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name + ".bmp";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "cannot create %s\n", path.c_str());
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_bmp_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes small = valid(2, 2);
    Bytes planesLowOnly = cut(small, 27);
    planesLowOnly[26] = 1;

    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"valid-1x1", valid(1, 1)},
        {"valid-2x3", valid(2, 3)},
        {"valid-3x2", valid(3, 2)},
        {"valid-5x7", valid(5, 7)},
        {"valid-16x16", valid(16, 16)},
        {"valid-33x9", valid(33, 9)},
        {"valid-64x64", valid(64, 64)},
        {"extra-bytes-after-pixels", concat(valid(2, 3), Bytes(9, 0xAB))},
        {"no-bm-signature", concat(header({2, 3, 1, 24, 40, "XY"}), pattern(18))},
        {"bigger-information-header", concat(header({2, 3, 1, 24, 52}), pattern(18))},
        {"padded-rows-width-3", padded(3, 4)},
        {"padded-rows-width-5", padded(5, 3)},
        {"8-bits-per-pixel", concat(header({2, 2, 1, 8}), pattern(12))},
        {"16-bits-per-pixel", concat(header({2, 2, 1, 16}), pattern(12))},
        {"32-bits-per-pixel", concat(header({2, 2, 1, 32}), pattern(16))},
        {"no-planes", concat(header({2, 2, 0}), pattern(12))},
        {"two-planes", concat(header({2, 2, 2}), pattern(12))},
        {"empty-file", Bytes{}},
        {"cut-at-10", cut(small, 10)},
        {"cut-at-20", cut(small, 20)},
        {"cut-at-26", cut(small, 26)},
        {"cut-at-27", planesLowOnly},
        {"cut-at-28", cut(small, 28)},
        {"cut-at-29", cut(small, 29)},
        {"cut-at-53", cut(small, 53)},
        {"header-only", cut(small, 54)},
        {"pixels-one-byte-short", cut(small, 54 + 11)},
        {"width-zero", header({0, 5})},
        {"height-zero", header({5, 0})},
        {"byte-count-past-32-bits", concat(header({65536, 65536}), pattern(12))},
        {"one-byte-past-32-bits", concat(header({1431655766u, 1}), pattern(12))},
        {"top-down-height", concat(header({2, 0xFFFFFFFEu}), pattern(12))},
        // The largest requests that pass the size check; the reader allocates them and
        // then finds the pixel data short.
        {"largest-request", concat(header({1431655765u, 1}), pattern(12))},
        {"large-request-65535x21845", concat(header({65535, 21845}), pattern(12))},
        {"request-1024x1024", concat(header({1024, 1024}), pattern(300))},
    };
    for (const auto& seed : seeds) {
        if (!write(dir, seed.name, seed.bytes)) {
            return 1;
        }
    }
    return 0;
}
