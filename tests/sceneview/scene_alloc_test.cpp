// The scene's start-up when a box cannot be allocated. This binary replaces the non-throwing
// operator new, which only the scene uses, so that a chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "scene.h"
#include "test_support.h"

namespace {

// Non-throwing allocations still granted before the next one fails; -1 grants them all.
int nothrowAllocationsLeft = -1;
int nothrowAllocationsMade = 0;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrowAllocationsLeft == 0) {
        return nullptr;
    }
    if (nothrowAllocationsLeft > 0) {
        --nothrowAllocationsLeft;
    }
    ++nothrowAllocationsMade;
    // The ordinary operator new, so that the scene's delete matches under any allocator,
    // the sanitizers' included.
    return ::operator new(size);
}

namespace {

TEST(SceneAllocationTest, EachBoxIsItsOwnAllocation) {
    nothrowAllocationsMade = 0;
    const Scene s;
    EXPECT_EQ(nothrowAllocationsMade, Scene::boxCount);
    for (int i = 0; i < Scene::boxCount; ++i) {
        for (int j = i + 1; j < Scene::boxCount; ++j) {
            EXPECT_NE(s.boxes[i], s.boxes[j]);
        }
    }
}

struct FailureCase {
    int failingBox;  // 1-based, in creation order
    const char* expectedOutput;
};

// Named by the box in the test's name; printed byte by byte, the padding after failingBox
// would give every build other names.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << "box " << c.failingBox;
}

class SceneAllocationFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SceneAllocationFailureTest, PrintsOneLineAndExitsWithFailure) {
    const FailureCase& param = GetParam();
    testsupport::ScratchDir dir;
    const std::string output = dir.file("stdout.txt");
    EXPECT_EXIT(
        {
            if (std::freopen(output.c_str(), "w", stdout) == nullptr) {
                std::_Exit(99);
            }
            nothrowAllocationsLeft = param.failingBox - 1;
            const Scene s;
            std::printf("drawn with a box missing\n");
            std::fflush(stdout);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "");
    const std::vector<unsigned char> bytes = testsupport::readFile(output);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), param.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, SceneAllocationFailureTest,
    ::testing::Values(FailureCase{1, "Not enough memory for box 1 of the scene\n"},
                      FailureCase{3, "Not enough memory for box 3 of the scene\n"},
                      FailureCase{5, "Not enough memory for box 5 of the scene\n"}));

}  // namespace
