// libFuzzer target for Image::loadBMP. Every input is written to a file in memory of this
// process and loaded twice, into an empty image and into one that already holds a buffer. Each
// load must give the result, the console line, the sizes and the pixels that the file's bytes
// call for, and must allocate nothing larger than the pixel data the header asks for. Any
// difference aborts with a description on standard error, so libFuzzer keeps the input.
//
// The expected outcome is worked out here from the bytes alone, without the reader:
// fields are read a byte at a time, a byte past the end counting as -1 at its place; planes
// must be 1 and the bit count 24 (low 16 bits); width * height * 3 must fit 32 bits; the pixel
// data starts at offset 54 and must hold all n bytes; on success each pixel's first and third
// bytes are exchanged.
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image.h"

namespace {

// fopen's FILE and its buffer, printf's own: the reader's allocations that are not the
// pixel buffer all stay well below this.
constexpr size_t bookkeepingBytes = 64 * 1024;

// Headers may ask for up to 4 GiB, and the reader allocates what they ask. Under
// AddressSanitizer every such buffer costs a fresh mapping and, when freed, the poisoning of
// an eighth of its size in shadow memory: some 0.1 s for 4 GiB. libFuzzer's comparison
// tracing steers straight to the size check's boundary, so at full size the run would spend
// nearly all its time there. Buffers above this size therefore fail as an exhausted
// allocator would, which sends such files down the reader's failed-resize path instead; a
// run with ASAN_OPTIONS=max_allocation_size_mb=0 (scripts/fuzz --full-size) allocates them.
#define ALLOCATION_CAP_MIB 64
#define AS_TEXT(x) #x
#define TEXT_OF(x) AS_TEXT(x)
constexpr size_t allocationCapMiB = ALLOCATION_CAP_MIB;
constexpr const char* allocationMessage = "Error allocating memory for color-corrected image data";

std::string inputPath;
int inputFd = -1;
int consoleFd = -1;

std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};

void noteAllocation(const volatile void*, size_t size) {
    if (!watching.load(std::memory_order_relaxed)) {
        return;
    }
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

void noteRelease(const volatile void*) {}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    fprintf(stderr, "loadBMP invariant broken: %s\n%s\n", what, detail.c_str());
    abort();
}

std::string printed(const char* format, const std::string& path) {
    char line[512];
    snprintf(line, sizeof line, format, path.c_str());
    return line;
}

// What loadBMP must do with these bytes.
struct Expected {
    int result = 0;
    std::string console;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelBytes = 0;  // n, once the size check has passed
    bool sizeFits = false;
    bool headerPasses = false;
};

uint32_t byteAt(const uint8_t* data, size_t size, size_t offset) {
    // getc's EOF, as the unsigned 32-bit value it becomes in the sum.
    return offset < size ? data[offset] : 0xFFFFFFFFu;
}

uint32_t field32(const uint8_t* data, size_t size, size_t offset) {
    return byteAt(data, size, offset) + 256u * byteAt(data, size, offset + 1) +
           65536u * byteAt(data, size, offset + 2) + 16777216u * byteAt(data, size, offset + 3);
}

unsigned field16(const uint8_t* data, size_t size, size_t offset) {
    return (byteAt(data, size, offset) + 256u * byteAt(data, size, offset + 1)) & 0xFFFFu;
}

Expected expectedLoad(const uint8_t* data, size_t size, const std::string& path, bool hadBuffer) {
    Expected e;
    e.width = field32(data, size, 18);
    e.height = field32(data, size, 22);
    char line[512];
    const unsigned planes = field16(data, size, 26);
    if (planes != 1) {
        snprintf(line, sizeof line, "Planes from %s is not 1: %u\n", path.c_str(), planes);
        e.console = line;
        return e;
    }
    const unsigned bitCount = field16(data, size, 28);
    if (bitCount != 24) {
        snprintf(line, sizeof line, "Bpp from %s is not 24: %u\n", path.c_str(), bitCount);
        e.console = line;
        return e;
    }
    e.headerPasses = true;
    const uint64_t bytes = uint64_t{e.width} * e.height * 3u;
    if (bytes > UINT32_MAX) {
        snprintf(line, sizeof line, "Image size from %s is too large: %u x %u\n", path.c_str(),
                 e.width, e.height);
        e.console = line;
        return e;
    }
    e.sizeFits = true;
    e.pixelBytes = static_cast<uint32_t>(bytes);
    if (bytes == 0 && hadBuffer) {
        e.console = allocationMessage;
        return e;
    }
    if (bytes == 0 || size < 54 || size - 54 < bytes) {
        e.console = printed("Error reading image data from %s.\n", path);
        return e;
    }
    e.result = 1;
    return e;
}

std::string readConsole() {
    fflush(stdout);
    std::string text;
    char buffer[1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(consoleFd, buffer, sizeof buffer, at);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

std::string describe(const Expected& e, int result, const std::string& console,
                     const Image& image) {
    return "expected result " + std::to_string(e.result) + ", console \"" + e.console + "\", " +
           std::to_string(e.width) + " x " + std::to_string(e.height) + "\n     got result " +
           std::to_string(result) + ", console \"" + console + "\", " +
           std::to_string(image.width) + " x " + std::to_string(image.height);
}

void checkLoad(const uint8_t* data, size_t size, bool withBuffer) {
    Image image(2, 2);
    Image empty;
    Image& target = withBuffer ? image : empty;
    if (withBuffer) {
        memset(image.pixels, 0x5A, 12);
    }
    const unsigned char* bufferBefore = target.pixels;
    const Expected e = expectedLoad(data, size, inputPath, withBuffer);

    fflush(stdout);
    if (ftruncate(consoleFd, 0) != 0) {
        fail("cannot empty the console capture", "");
    }
    largestAllocation.store(0);
    watching.store(true);
    const int result = target.loadBMP(inputPath.c_str());
    watching.store(false);
    const std::string console = readConsole();

    if (e.sizeFits && e.pixelBytes > (allocationCapMiB << 20) && console == allocationMessage) {
        // The allocator refused the buffer: the documented failure, with no buffer left.
        if (result != 0 || target.pixels != nullptr || target.width != e.width ||
            target.height != e.height) {
            fail("failed resize", describe(e, result, console, target));
        }
        return;
    }

    if (result != e.result || console != e.console || target.width != e.width ||
        target.height != e.height) {
        fail("result, message or sizes", describe(e, result, console, target));
    }
    const size_t largest = largestAllocation.load();
    const size_t allowed =
        e.sizeFits && e.pixelBytes > bookkeepingBytes ? e.pixelBytes : bookkeepingBytes;
    if (largest > allowed) {
        fail("allocation larger than the header asks",
             std::to_string(largest) + " bytes allocated, " + std::to_string(e.pixelBytes) +
                 " asked for" + (e.sizeFits ? "" : " (refused size)"));
    }

    if (result == 1) {
        if (target.pixels == nullptr) {
            fail("success without a buffer", "");
        }
        for (uint32_t i = 0; i < e.pixelBytes; i += 3) {
            const uint8_t* stored = data + 54 + i;
            const unsigned char* p = target.pixels + i;
            if (p[0] != stored[2] || p[1] != stored[1] || p[2] != stored[0]) {
                fail("pixel bytes", "pixel at byte " + std::to_string(i));
            }
        }
        return;
    }
    if (!e.headerPasses || !e.sizeFits) {
        // Refused before the resize: the buffer the image had is left in place.
        if (target.pixels != bufferBefore) {
            fail("buffer changed by a header failure", "");
        }
    } else if (e.pixelBytes == 0) {
        if (target.pixels != nullptr) {
            fail("a zero-byte resize left a buffer", "");
        }
    } else if (target.pixels == nullptr) {
        // Only a failed resize may leave no buffer, and it prints its own line.
        fail("a read failure left no buffer", describe(e, result, console, target));
    }
}

}  // namespace

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=" TEXT_OF(ALLOCATION_CAP_MIB);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The input and the reader's console are files in memory, which the reader opens by
    // path. On disk, emptying the input file for every input hands its blocks back, and on a
    // file system mounted with discard each such truncation waits for the disk: seconds at a
    // time on a busy one, during which no signal, not even SIGKILL, ends the process. A file
    // in memory never waits for a disk, and none is left behind however the run ends.
    inputFd = memfd_create("load-bmp-input", MFD_CLOEXEC);
    consoleFd = memfd_create("load-bmp-console", MFD_CLOEXEC);
    if (inputFd < 0 || consoleFd < 0) {
        perror("memfd_create");
        abort();
    }
    inputPath = "/proc/self/fd/" + std::to_string(inputFd);

    // The reader prints on standard output, appending, so that emptying the console file
    // between loads puts the next line at its start.
    if (fcntl(consoleFd, F_SETFL, O_APPEND) != 0) {
        perror("fcntl");
        abort();
    }
    fflush(stdout);
    dup2(consoleFd, 1);

    __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(inputFd, 0) != 0 ||
        (size > 0 && pwrite(inputFd, data, size, 0) != static_cast<ssize_t>(size))) {
        fail("cannot write the input file", inputPath);
    }
    checkLoad(data, size, false);
    checkLoad(data, size, true);
    return 0;
}
