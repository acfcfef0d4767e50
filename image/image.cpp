#include "image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kHeaderBytes = 54;

// width * height * 3, or false when that does not fit the 32-bit byte count that the file
// format and the buffer arithmetic use.
bool pixelByteCount(uint32_t width, uint32_t height, uint32_t& count) {
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 3u;
    if (bytes > UINT32_MAX) {
        return false;
    }
    count = static_cast<uint32_t>(bytes);
    return true;
}

// Fields are read a byte at a time. A byte past the end of the file is getc's -1 and enters
// the sum as -1 at its place: a 2-byte field wholly past the end reads 0xFEFF. Files that
// end inside the header rely on this to fail the planes or bit-count test, so it is kept.
uint32_t readUint32LE(FILE* file) {
    const uint32_t b0 = static_cast<uint32_t>(getc(file));
    const uint32_t b1 = static_cast<uint32_t>(getc(file));
    const uint32_t b2 = static_cast<uint32_t>(getc(file));
    const uint32_t b3 = static_cast<uint32_t>(getc(file));
    return b0 + 256u * b1 + 65536u * b2 + 16777216u * b3;
}

uint16_t readUint16LE(FILE* file) {
    const uint32_t b0 = static_cast<uint32_t>(getc(file));
    const uint32_t b1 = static_cast<uint32_t>(getc(file));
    return static_cast<uint16_t>(b0 + 256u * b1);
}

// The writer hands the stream one byte at a time; the stream is locked once for the whole
// file, so each byte costs a buffer store rather than a lock round trip.
class ByteWriter {
  public:
    explicit ByteWriter(FILE* file) : file_(file) { flockfile(file_); }
    ~ByteWriter() { funlockfile(file_); }
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void put(unsigned char byte) {
        if (putc_unlocked(byte, file_) == EOF) {
            failed_ = true;
        }
    }
    void put16(uint16_t value) {
        put(static_cast<unsigned char>(value));
        put(static_cast<unsigned char>(value >> 8));
    }
    void put32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            put(static_cast<unsigned char>(value >> shift));
        }
    }
    bool failed() const { return failed_; }

  private:
    FILE* file_;
    bool failed_ = false;
};

void writeHeader(ByteWriter& out, uint32_t width, uint32_t height, uint32_t pixelBytes) {
    out.put('B');
    out.put('M');
    out.put32(pixelBytes + kHeaderBytes);  // bfSize
    out.put16(0);                          // bfReserved1
    out.put16(0);                          // bfReserved2
    out.put32(kHeaderBytes);               // bfOffBits
    out.put32(40);                         // biSize
    out.put32(width);                      // biWidth
    out.put32(height);                     // biHeight: positive, yet row 0 is stored first
    out.put16(1);                          // biPlanes
    out.put16(24);                         // biBitCount
    out.put32(0);                          // biCompression
    out.put32(0);                          // biSizeImage
    out.put32(0);                          // biXPelsPerMeter
    out.put32(0);                          // biYPelsPerMeter
    out.put32(0);                          // biClrUsed
    out.put32(0);                          // biClrImportant
}

int reportOpenFailure(const char* path) {
    printf("Could not open file for writing : %s\n", path);
    return 0;
}

}  // namespace

Image::Image() : width(0), height(0), pixels(nullptr) {}

Image::Image(uint32_t width, uint32_t height) : width(0), height(0), pixels(nullptr) {
    uint32_t bytes = 0;
    if (!pixelByteCount(width, height, bytes)) {
        return;
    }
    if (bytes > 0) {
        pixels = static_cast<unsigned char*>(malloc(bytes));
        if (pixels == nullptr) {
            return;
        }
    }
    this->width = width;
    this->height = height;
}

Image::~Image() {
    free(pixels);
}

// The file is written under a temporary name beside its final place and renamed over it only
// once every byte is out and the stream closed cleanly, so a save that fails part-way (disk
// full, file-size limit) leaves an earlier file at path whole and no partial file behind.
int Image::saveBMP(const char* path) const {
    uint32_t bytes = 0;
    if (!pixelByteCount(width, height, bytes)) {
        printf("Image size for %s is too large: %u x %u\n", path, width, height);
        return 0;
    }

    // Where fopen(path, "wb") would fail, so does the save, and nothing is touched.
    std::string target = path;
    struct stat existing {};
    const bool exists = stat(path, &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || access(path, W_OK) != 0)) {
        return reportOpenFailure(path);
    }
    struct stat link {};
    if (exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        // Replace the file the link points to, not the link itself.
        if (char* resolved = realpath(path, nullptr)) {
            target = resolved;
            free(resolved);
        }
    }

    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return reportOpenFailure(path);
    }
    // mkstemp makes the file private; give it the mode that the file it replaces had, or the
    // one a plain fopen would have given a new file.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        return reportOpenFailure(path);
    }

    // A buffer of a few pages lets the stream hand the file to the kernel in a handful of
    // writes instead of one per 4 KiB.
    setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    bool failed = fchmod(fd, mode) != 0;
    {
        ByteWriter out(file);
        writeHeader(out, width, height, bytes);
        for (uint32_t i = 0; i < bytes; i += 3) {
            out.put(pixels[i + 2]);
            out.put(pixels[i + 1]);
            out.put(pixels[i]);
        }
        failed = failed || out.failed();
    }
    failed = fflush(file) != 0 || failed;
    failed = fclose(file) != 0 || failed;
    if (!failed && rename(temporary.c_str(), target.c_str()) != 0) {
        failed = true;
    }
    if (failed) {
        unlink(temporary.c_str());
        printf("Error writing image data to %s.\n", path);
        return 0;
    }
    return 1;
}

int Image::loadBMP(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        printf("File Not Found : %s\n", path);
        return 0;
    }

    fseek(file, 18, SEEK_CUR);
    width = readUint32LE(file);
    height = readUint32LE(file);

    const uint16_t planes = readUint16LE(file);
    if (planes != 1) {
        printf("Planes from %s is not 1: %u\n", path, static_cast<unsigned>(planes));
        fclose(file);
        return 0;
    }
    const uint16_t bitCount = readUint16LE(file);
    if (bitCount != 24) {
        printf("Bpp from %s is not 24: %u\n", path, static_cast<unsigned>(bitCount));
        fclose(file);
        return 0;
    }

    // A byte count past 32 bits (a huge header, or a top-down file whose negative height reads
    // as unsigned) would wrap to a buffer smaller than the image claims.
    uint32_t bytes = 0;
    if (!pixelByteCount(width, height, bytes)) {
        printf("Image size from %s is too large: %u x %u\n", path, width, height);
        fclose(file);
        return 0;
    }

    fseek(file, 24, SEEK_CUR);

    if (bytes == 0) {
        // Resizing to nothing releases any buffer and leaves none; with no buffer to begin
        // with, the zero-byte read below counts no item. Either way the load fails.
        if (pixels != nullptr) {
            free(pixels);
            pixels = nullptr;
            printf("Error allocating memory for color-corrected image data");
        } else {
            printf("Error reading image data from %s.\n", path);
        }
        fclose(file);
        return 0;
    }

    void* resized = realloc(pixels, bytes);
    if (resized == nullptr) {
        free(pixels);
        pixels = nullptr;
        printf("Error allocating memory for color-corrected image data");
        fclose(file);
        return 0;
    }
    pixels = static_cast<unsigned char*>(resized);

    if (fread(pixels, bytes, 1, file) != 1) {
        printf("Error reading image data from %s.\n", path);
        fclose(file);
        return 0;
    }
    for (uint32_t i = 0; i < bytes; i += 3) {
        const unsigned char blue = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = blue;
    }

    fclose(file);
    return 1;
}
