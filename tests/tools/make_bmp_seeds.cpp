// Writes the seed corpus of the loadBMP fuzz target into a directory: well-formed files of
// several sizes and one file of each malformed kind the reader has to cope with, put together
// field by field rather than with the project's writer.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp_bytes.h"

namespace {

using testsupport::BmpHeader;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::cut;
using testsupport::patternBytes;

Bytes valid(uint32_t width, uint32_t height) {
    return concat(BmpHeader(width, height).bytes(), patternBytes(size_t{width} * height * 3));
}

// Rows padded to a multiple of 4 bytes, as other writers store them.
Bytes padded(uint32_t width, uint32_t height) {
    const size_t row = (size_t{width} * 3 + 3) / 4 * 4;
    return concat(BmpHeader(width, height).bytes(), patternBytes(row * height));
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
        {"no-bm-signature", concat(BmpHeader(2, 3).signature('X', 'Y').bytes(), patternBytes(18))},
        {"bigger-information-header",
         concat(BmpHeader(2, 3).infoSize(52).bytes(), patternBytes(18))},
        {"padded-rows-width-3", padded(3, 4)},
        {"padded-rows-width-5", padded(5, 3)},
        {"8-bits-per-pixel", concat(BmpHeader(2, 2).bitCount(8).bytes(), patternBytes(12))},
        {"16-bits-per-pixel", concat(BmpHeader(2, 2).bitCount(16).bytes(), patternBytes(12))},
        {"32-bits-per-pixel", concat(BmpHeader(2, 2).bitCount(32).bytes(), patternBytes(16))},
        {"no-planes", concat(BmpHeader(2, 2).planes(0).bytes(), patternBytes(12))},
        {"two-planes", concat(BmpHeader(2, 2).planes(2).bytes(), patternBytes(12))},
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
        {"width-zero", BmpHeader(0, 5).bytes()},
        {"height-zero", BmpHeader(5, 0).bytes()},
        {"byte-count-past-32-bits", concat(BmpHeader(65536, 65536).bytes(), patternBytes(12))},
        {"one-byte-past-32-bits", concat(BmpHeader(1431655766u, 1).bytes(), patternBytes(12))},
        {"top-down-height", concat(BmpHeader(2, 0xFFFFFFFEu).bytes(), patternBytes(12))},
        // The largest requests that pass the size check; the reader allocates them and
        // then finds the pixel data short.
        {"largest-request", concat(BmpHeader(1431655765u, 1).bytes(), patternBytes(12))},
        {"large-request-65535x21845", concat(BmpHeader(65535, 21845).bytes(), patternBytes(12))},
        {"request-1024x1024", concat(BmpHeader(1024, 1024).bytes(), patternBytes(300))},
    };
    for (const auto& seed : seeds) {
        if (!write(dir, seed.name, seed.bytes)) {
            return 1;
        }
    }
    return 0;
}
