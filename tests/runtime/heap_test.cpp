// keepHeapBetweenFrames: memory freed at the end of one frame stays with the process for the
// next one. Each case runs in a child process of its own, so that it starts from a heap
// nobody else has tuned.
#include "heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A frame's worth, as Mesa takes it for noisegen's points: many blocks, each far below the
// 128 KiB from which glibc maps blocks on their own instead of taking them from the heap.
constexpr size_t frameBlocks = 1280;
constexpr size_t frameBlockBytes = 8 << 10;
constexpr size_t frameBytes = frameBlocks * frameBlockBytes;

// In a child: optionally tunes the heap, takes and frees one frame's worth, and returns how
// many bytes of heap it kept beyond what it had before; -1 if the child failed.
long long heapKeptAfterOneFrame(bool tune) {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (tune) {
            keepHeapBetweenFrames();
        }
        const size_t before = mallinfo2().arena;
        std::vector<void*> blocks(frameBlocks);
        for (void*& block : blocks) {
            block = std::malloc(frameBlockBytes);
            if (block == nullptr) {
                _exit(1);
            }
            std::memset(block, 1, frameBlockBytes);
        }
        for (size_t i = blocks.size(); i-- > 0;) {
            std::free(blocks[i]);
        }
        const long long kept =
            static_cast<long long>(mallinfo2().arena) - static_cast<long long>(before);
        const bool written = write(out[1], &kept, sizeof kept) == sizeof kept;
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    long long kept = -1;
    const bool read_ok = child > 0 && read(out[0], &kept, sizeof kept) == sizeof kept;
    close(out[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kept : -1;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

struct HeapCase {
    const char* name;
    bool tune;
    // The heap kept after the frame lies in [atLeast, below).
    long long atLeast;
    long long below;
};

// glibc's defaults hand the frame back at once (this row shows that the frame is big enough
// to be trimmed, so the other row can fail); tuned, the whole frame stays.
const HeapCase heapCases[] = {
    {"glibc defaults", false, 0, 1 << 20},
    {"kept between frames", true, static_cast<long long>(frameBytes), 1ll << 40},
};

void PrintTo(const HeapCase& c, std::ostream* os) {
    *os << c.name;
}

class KeepHeapBetweenFrames : public testing::TestWithParam<HeapCase> {};

TEST_P(KeepHeapBetweenFrames, KeepsWhatOneFrameFreed) {
    if (underAddressSanitizer()) {
        GTEST_SKIP() << "AddressSanitizer has its own allocator; glibc's heap is not in use";
    }
    const HeapCase& c = GetParam();
    const long long kept = heapKeptAfterOneFrame(c.tune);
    ASSERT_GE(kept, 0) << "the child process failed";
    EXPECT_GE(kept, c.atLeast) << c.name;
    EXPECT_LT(kept, c.below) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Heap, KeepHeapBetweenFrames, testing::ValuesIn(heapCases),
                         [](const testing::TestParamInfo<HeapCase>& info) {
                             return info.param.tune ? std::string("Tuned")
                                                    : std::string("GlibcDefaults");
                         });

}  // namespace
