#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t headerBytes = 54;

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
    out.put32(pixelBytes + headerBytes);  // bfSize
    out.put16(0);                         // bfReserved1
    out.put16(0);                         // bfReserved2
    out.put32(headerBytes);               // bfOffBits
    out.put32(40);                        // biSize
    out.put32(width);                     // biWidth
    out.put32(height);                    // biHeight: positive, yet row 0 is stored first
    out.put16(1);                         // biPlanes
    out.put16(24);                        // biBitCount
    out.put32(0);                         // biCompression
    out.put32(0);                         // biSizeImage
    out.put32(0);                         // biXPelsPerMeter
    out.put32(0);                         // biYPelsPerMeter
    out.put32(0);                         // biClrUsed
    out.put32(0);                         // biClrImportant
}

// The name a chain of symbolic links at path ends in; a relative link is taken from the
// folder of the link itself. Gives up after as many links as the kernel follows.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char to[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), to, sizeof to);
        if (length < 0 || static_cast<size_t>(length) >= sizeof to) {
            return path;
        }
        std::string next(to, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) {
            next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    return path;
}

// Where a save's bytes go and how they come to stand at path. The rule is that of the editors
// users trust with their files (Vim's backupcopy=auto, Emacs's backup-by-copying-when-linked
// and -when-mismatch): replace the file by a temporary file and a rename only where that
// loses nothing, and otherwise write it in place.
//
// - The rename way, which keeps an earlier file whole when a save fails part-way, is taken
//   where path is missing, or is (after following symbolic links) a regular file with one
//   link, owned by the user running the program, and a temporary file with its group can be
//   made in its folder. The temporary name starts with a dot, so that a save killed on the
//   way leaves no visible litter. The mode is copied where the file system has modes; FAT
//   has none, and that is no failed save.
// - Everything else is written in place, as fopen(path, "wb") writes it: a device, a FIFO, a
//   file with more than one link or of another owner, a writable file in a read-only folder.
//   A dangling link creates its target through the link; a link into a missing folder, a
//   folder, or a file the user may not write cannot be opened.
// - A FIFO without a reader cannot be opened either, where fopen would wait for one forever.
class SaveDestination {
  public:
    SaveDestination() = default;
    ~SaveDestination() { finish(false); }
    SaveDestination(const SaveDestination&) = delete;
    SaveDestination& operator=(const SaveDestination&) = delete;

    // False where the destination cannot be opened; nothing has been changed then.
    bool open(const char* path) {
        int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat existing {};
            if (fstat(fd, &existing) != 0) {
                close(fd);
                return false;
            }
            if (replaceable(existing) && startReplacement(sameFile(path, existing), existing)) {
                close(fd);
                return true;
            }
            return startInPlace(fd, S_ISREG(existing.st_mode));
        }
        if (errno != ENOENT) {
            return false;
        }
        struct stat link {};
        const bool danglingLink = lstat(path, &link) == 0;
        if (!danglingLink && startReplacement(path, newFile())) {
            return true;
        }
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd >= 0 && startInPlace(fd, false);
    }

    FILE* stream() const { return file_; }

    // Closes the stream and, on the rename way, puts the temporary file in place, or removes
    // it when written is false or anything failed. True when the whole file was written.
    bool finish(bool written) {
        if (file_ == nullptr) {
            return false;
        }
        bool ok = fflush(file_) == 0 && written;
        ok = fclose(file_) == 0 && ok;
        file_ = nullptr;
        if (!temporary_.empty()) {
            const bool renamed = ok && rename(temporary_.c_str(), target_.c_str()) == 0;
            // A file system that will not give a name that is taken to another file by rename
            // (FUSE's fusefat 0.3, Debian 13's, says EEXIST) gets the bytes in place, as a
            // plain write would leave them.
            if (ok && !renamed) {
                ok = errno == EEXIST && copyInPlace(temporary_, target_);
            }
            if (!renamed) {
                unlink(temporary_.c_str());
            }
            temporary_.clear();
        }
        return ok;
    }

  private:
    static bool copyInPlace(const std::string& from, const std::string& to) {
        // On the heap: emscripten's stack, which the browser build keeps, is 64 KiB since 3.1.27.
        const size_t size = 64 * 1024;
        char* const buffer = static_cast<char*>(malloc(size));
        const int in = buffer != nullptr ? ::open(from.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const int out = in >= 0 ? ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
        bool ok = out >= 0;
        while (ok) {
            const ssize_t got = read(in, buffer, size);
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < got;) {
                const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
                ok = put > 0;
                done += ok ? put : 0;
            }
        }
        ok = (out < 0 || close(out) == 0) && ok;
        if (in >= 0) {
            close(in);
        }
        free(buffer);
        return ok;
    }

    bool replaceable(const struct stat& existing) const {
        return S_ISREG(existing.st_mode) && existing.st_nlink == 1 && existing.st_uid == geteuid();
    }

    // The name path's links end in, if that is the open file; empty otherwise.
    static std::string sameFile(const char* path, const struct stat& opened) {
        std::string name = followLinks(path);
        struct stat named {};
        if (lstat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            name.clear();
        }
        return name;
    }

    // What a plain fopen would give a file it creates: mode 0666 less the umask, and the
    // group the folder gives any new file.
    static struct stat newFile() {
        struct stat fresh {};
        const mode_t mask = umask(0);
        umask(mask);
        fresh.st_mode = S_IFREG | (0666 & ~mask);
        fresh.st_gid = static_cast<gid_t>(-1);
        return fresh;
    }

    bool startReplacement(const std::string& target, const struct stat& replaced) {
        if (target.empty()) {
            return false;
        }
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string temporary = folder + "." + name + ".XXXXXX";
        const int fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // mkstemp makes the file private. No mode on this file system is no reason to fail.
        static_cast<void>(fchmod(fd, replaced.st_mode & 07777));
        struct stat made {};
        const bool groupKept = replaced.st_gid == static_cast<gid_t>(-1) ||
                               (fstat(fd, &made) == 0 && made.st_gid == replaced.st_gid) ||
                               fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
        file_ = groupKept ? fdopen(fd, "wb") : nullptr;
        if (file_ == nullptr) {
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        target_ = target;
        temporary_ = temporary;
        useLargeBuffer();
        return true;
    }

    bool startInPlace(int fd, bool regular) {
        const int flags = fcntl(fd, F_GETFL);
        // fopen's O_TRUNC, for the file that is to be written in place.
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            (regular && ftruncate(fd, 0) != 0)) {
            close(fd);
            return false;
        }
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            close(fd);
            return false;
        }
        useLargeBuffer();
        return true;
    }

    // A buffer of a few pages lets the stream hand the file to the kernel in a handful of
    // writes instead of one per 4 KiB.
    void useLargeBuffer() { setvbuf(file_, nullptr, _IOFBF, 64 * 1024); }

    FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;  // empty when writing in place
};

// Closes the reader's file on every return, after the return's message is printed.
class ClosesFile {
  public:
    explicit ClosesFile(FILE* file) : file_(file) {}
    ~ClosesFile() { fclose(file_); }
    ClosesFile(const ClosesFile&) = delete;
    ClosesFile& operator=(const ClosesFile&) = delete;

  private:
    FILE* file_;
};

// What a file that is not a regular one is, in the reader's message.
const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "a special file";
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

int Image::saveBMP(const char* path) const {
    uint32_t bytes = 0;
    if (!pixelByteCount(width, height, bytes)) {
        printf("Image size for %s is too large: %u x %u\n", path, width, height);
        return 0;
    }
    SaveDestination destination;
    if (!destination.open(path)) {
        printf("Could not open file for writing : %s\n", path);
        return 0;
    }
    bool written = false;
    {
        ByteWriter out(destination.stream());
        writeHeader(out, width, height, bytes);
        for (uint32_t i = 0; i < bytes; i += 3) {
            out.put(pixels[i + 2]);
            out.put(pixels[i + 1]);
            out.put(pixels[i]);
        }
        written = !out.failed();
    }
    if (!destination.finish(written)) {
        printf("Error writing image data to %s.\n", path);
        return 0;
    }
    return 1;
}

int Image::loadBMP(const char* path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; only a
    // regular file is read, so the flag changes nothing for what is read.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* const file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        printf("File Not Found : %s\n", path);
        return 0;
    }
    const ClosesFile closer(file);

    struct stat opened {};
    if (fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
        printf("File type of %s is not regular: %s\n", path, fileKind(opened.st_mode));
        return 0;
    }

    fseek(file, 18, SEEK_CUR);
    width = readUint32LE(file);
    height = readUint32LE(file);

    const uint16_t planes = readUint16LE(file);
    if (planes != 1) {
        printf("Planes from %s is not 1: %u\n", path, static_cast<unsigned>(planes));
        return 0;
    }
    const uint16_t bitCount = readUint16LE(file);
    if (bitCount != 24) {
        printf("Bpp from %s is not 24: %u\n", path, static_cast<unsigned>(bitCount));
        return 0;
    }

    // A byte count past 32 bits (a huge header, or a top-down file whose negative height reads
    // as unsigned) would wrap to a buffer smaller than the image claims.
    uint32_t bytes = 0;
    if (!pixelByteCount(width, height, bytes)) {
        printf("Image size from %s is too large: %u x %u\n", path, width, height);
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
        return 0;
    }

    void* resized = realloc(pixels, bytes);
    if (resized == nullptr) {
        free(pixels);
        pixels = nullptr;
        printf("Error allocating memory for color-corrected image data");
        return 0;
    }
    pixels = static_cast<unsigned char*>(resized);

    if (fread(pixels, bytes, 1, file) != 1) {
        printf("Error reading image data from %s.\n", path);
        return 0;
    }
    for (uint32_t i = 0; i < bytes; i += 3) {
        const unsigned char blue = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = blue;
    }
    return 1;
}
