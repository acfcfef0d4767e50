/*
 * Exercises the Image class end to end: buffer ownership, conversion between float channels and
 * bytes, and writing and reading 24-bit BMP files. Images are filled with a seeded byte pattern,
 * saved into a scratch folder and compared byte by byte, or loaded from files built by hand, and
 * the printed text is compared to the letter. Where a case needs lower process limits, another
 * user or a deadline, the work runs in a forked child that reports through its exit status and
 * captured stdout. Two tables, one of what lies at the save path and one of damaged headers, drive
 * the larger tests, so a new case there is mostly a new row.
 */
#include "image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bmp_bytes.h"
#include "test_support.h"

using testsupport::BmpHeader;
using testsupport::Bytes;
using testsupport::captureStdout;
using testsupport::concat;
using testsupport::cut;
using testsupport::nobodyId;
using testsupport::patternBytes;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::shellQuoted;
using testsupport::writeFile;

namespace {

// The same seed must give the same bytes, since some tests fill a second image to learn what the
// first one held. The size_t factor widens the product before it is multiplied, and the image must
// own a buffer of width * height * 3 bytes.
void fillImage(Image& image, unsigned seed = 7) {
    const Bytes bytes = patternBytes(size_t{image.width} * image.height * 3, seed);
    std::memcpy(image.pixels, bytes.data(), bytes.size());
}

// Reads as many bytes as the image's current sizes call for, so it holds only while the sizes and
// the buffer agree. An empty image, with a null pointer and sizes of zero, gives an empty vector.
Bytes imageBytes(const Image& image) {
    return Bytes(image.pixels, image.pixels + size_t{image.width} * image.height * 3);
}

// Passes the value through the red channel of a one-pixel image, so the result is exactly what
// setPixel stores for it.
unsigned char storedByte(float value) {
    Image image(1, 1);
    image.setPixel(0, 0, value, 0.0f, 0.0f);
    return image.pixels[0];
}

// The mask can be read only by setting it, so it is zero for a moment before it is put back. No
// other thread may create files in between, or they would get wider permissions than the user's
// mask allows.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Counts direct entries only, hidden ones included, so a leftover file with a leading dot shows up
// in the count.
size_t entriesIn(const ScratchDir& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++count;
    }
    return count;
}

// Runs fn in a child process and returns what it returned, with the child's stdout in printed.
// Used where the test must change process-wide limits or drop root.
template <typename Fn>
int inChild(Fn&& fn, std::string& printed, const std::string& stdoutPath) {
    // Text still buffered here would be copied into the child by fork and written out a second
    // time when the child reopens its stdout.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(stdoutPath.c_str(), "w", stdout);
        // The codes used here stay clear of small results: 100 means the child's stdout could not
        // be opened, and callers return 101 and up when their own setup fails.
        if (out == nullptr) {
            _exit(100);
        }
        // Runs in the child's copy of memory, so a failed expectation inside fn would be lost to
        // the parent. Whatever fn finds has to travel in its return value, of which the exit
        // status keeps the low 8 bits.
        const int result = fn();
        std::fflush(stdout);
        // _exit skips stdio flushing and atexit handlers, which belong to the parent's test run.
        // That is why stdout is flushed by hand just before.
        _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes text = readFile(stdoutPath);
    printed.assign(text.begin(), text.end());
    // A child ended by a signal has no exit status; 200 stands for that, so fn should not return
    // 200 itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

TEST(ImageConstruction, DefaultIsEmpty) {
    Image image;
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(ImageConstruction, FromSizeOwnsABuffer) {
    Image image(256, 256);
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
    ASSERT_NE(image.pixels, nullptr);
    image.pixels[256 * 256 * 3 - 1] = 9;  // the last byte belongs to the image (ASan checks)
}

TEST(ImageConstruction, ByteCountBeyond32BitsGivesAnEmptyImage) {
    const struct {
        // Three bytes a pixel overflow 32 bits in each case, and the wrapped counts would look
        // harmless: 65536 x 65536 x 3 wraps to 0, and 1431655766 x 3 = 4294967298 wraps to 2. One
        // pixel fewer in the last case would give 4294967295, which still fits.
        uint32_t width, height;
    } cases[] = {{65536, 65536}, {0xFFFFFFFFu, 2}, {1431655766u, 1}};
    for (const auto& c : cases) {
        Image image(c.width, c.height);
        EXPECT_EQ(image.width, 0u) << c.width << "x" << c.height;
        EXPECT_EQ(image.height, 0u);
        EXPECT_EQ(image.pixels, nullptr);
    }
}

// ---- channel conversions ------------------------------------------------------------------

TEST(PixelConversion, StoresTruncatedLowEightBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The expected byte is the value times 255, cut towards zero, modulo 256. So 0.5 gives 127.5
    // and then 127, 1.1 gives 280 and then 24, and -0.1 gives -25 and then 231. Nothing is
    // clamped. NaN, the infinities and products outside the signed 64-bit range give 0: 3.7e16 *
    // 255 is about 9.4e18, above 2^63.
    const struct {
        float value;
        unsigned expected;
    } cases[] = {
        {1.0f, 255},
        {0.5f, 127},
        {0.999f, 254},
        {0.0f, 0},
        {-0.0f, 0},
        {1.1f, 24},
        {-0.1f, 231},
        {0.0039f, 0},
        {-0.0039f, 0},
        {300.0f, 212},
        {-300.0f, 44},
        {nan, 0},
        {-nan, 0},
        {inf, 0},
        {-inf, 0},
        {1e30f, 0},
        {-1e30f, 0},
        {3.7e16f, 0},
        {-3.7e16f, 0},
        // 255 * (2^29 + 64) needs more than 32 bits; its low byte is 255 * 64 mod 256.
        {536870976.0f, 192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storedByte(c.value), c.expected) << "value " << c.value;
    }
}

TEST(PixelConversion, ChannelsGoToTheirBytes) {
    Image image(2, 2);
    image.setPixel(1, 1, 1.0f, 0.5f, 0.0f);
    // Pixel (1, 1) of a 2 x 2 image starts at byte (1 * 2 + 1) * 3 = 9, followed by green and
    // blue.
    EXPECT_EQ(image.pixels[9], 255);
    EXPECT_EQ(image.pixels[10], 127);
    EXPECT_EQ(image.pixels[11], 0);
    float r = -1, g = -1, b = -1;
    image.getPixel(1, 1, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 127.0f * byteToChannelFactor);
    EXPECT_EQ(b, 0.0f);
}

TEST(PixelConversion, ReadIsMultiplicationByNearestReciprocal) {
    // Comparing the bit pattern pins the constant to one exact float, where a comparison of
    // printed decimals could hide a difference in the last place.
    uint32_t bits = 0;
    std::memcpy(&bits, &byteToChannelFactor, sizeof bits);
    EXPECT_EQ(bits, 0x3B808081u);

    const uint32_t reciprocalBits = 0x3B808081u;
    float reciprocal = 0;
    std::memcpy(&reciprocal, &reciprocalBits, sizeof reciprocal);

    Image image(256, 1);
    for (uint32_t x = 0; x < 256; ++x) {
        image.pixels[x * 3] = static_cast<unsigned char>(x);
    }
    // Counts the bytes for which multiplying by the reciprocal and dividing by 255 round
    // differently. If there were none, the comparison with the oracle could not tell the two ways
    // of reading apart, so the count must be above zero.
    int differFromDivision = 0;
    for (uint32_t x = 0; x < 256; ++x) {
        float r = 0, g = 0, b = 0;
        image.getPixel(x, 0, r, g, b);
        const float oracle = static_cast<float>(x) * reciprocal;
        EXPECT_EQ(r, oracle) << "byte " << x;
        if (r != static_cast<float>(x) / 255.0f) {
            ++differFromDivision;
        }
    }
    EXPECT_GT(differFromDivision, 0);
    float r = 0, g = 0, b = 0;
    image.getPixel(255, 0, r, g, b);
    // The factor lies slightly above 1/255, so the exact product is a little over 1, but by less
    // than half the distance to the next float. It rounds to exactly 1.0, which makes full
    // intensity exact.
    EXPECT_EQ(r, 1.0f);
    image.getPixel(0, 0, r, g, b);
    EXPECT_EQ(r, 0.0f);
}

TEST(PixelConversion, EveryByteSurvivesGetThenSet) {
    // The three channels run through the byte values in different orders (x, 255 - x and x ^
    // 0x5A), so each channel meets all 256 values and a mix-up between channels would show.
    // Because setPixel truncates, a product landing just below a whole number would come back one
    // lower.
    Image image(256, 1);
    for (uint32_t x = 0; x < 256; ++x) {
        image.pixels[x * 3] = static_cast<unsigned char>(x);
        image.pixels[x * 3 + 1] = static_cast<unsigned char>(255 - x);
        image.pixels[x * 3 + 2] = static_cast<unsigned char>(x ^ 0x5A);
    }
    const Bytes before = imageBytes(image);
    for (uint32_t x = 0; x < 256; ++x) {
        float r = 0, g = 0, b = 0;
        image.getPixel(x, 0, r, g, b);
        image.setPixel(x, 0, r, g, b);
    }
    EXPECT_EQ(imageBytes(image), before);
}

// ---- saving ---------------------------------------------------------------------------------

TEST(SaveBMP, NoiseSizedFileHasTheAgreedLayout) {
    ScratchDir dir;
    Image image(256, 256);
    fillImage(image);
    const std::string path = dir.file("Noise.bmp");
    EXPECT_EQ(image.saveBMP(path.c_str()), 1);

    const Bytes file = readFile(path);
    // 54 header bytes plus 256 * 256 * 3 = 196608 bytes of pixels. The same total stands in the
    // header's size field as 36 00 03 00, lowest byte first.
    ASSERT_EQ(file.size(), 196662u);
    const Bytes header = {0x42, 0x4D, 0x36, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x01,
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 30), header);
    EXPECT_EQ(Bytes(file.begin() + 30, file.begin() + 54), Bytes(24, 0));
    // The file holds blue, green, red where memory holds red, green, blue. Pixel i / 3 sits at the
    // same position in both, so this also fixes that the rows are written in memory order without
    // flipping.
    for (size_t i = 0; i < 256u * 256u * 3u; i += 3) {
        ASSERT_EQ(file[54 + i], image.pixels[i + 2]) << "blue of pixel " << i / 3;
        ASSERT_EQ(file[54 + i + 1], image.pixels[i + 1]);
        ASSERT_EQ(file[54 + i + 2], image.pixels[i]);
    }
    EXPECT_EQ(entriesIn(dir), 1u) << "no temporary file is left behind";
}

TEST(SaveBMP, RoundTripKeepsSizeAndBytesForAnyWidth) {
    ScratchDir dir;
    const std::string path = dir.file("round.bmp");
    // Widths 1 to 9 cover all remainders of the row length modulo 4, which is where a writer that
    // pads its rows would differ. Width 5 and height 3 must give 54 + 45 = 99 bytes, while padded
    // rows would give 102.
    for (uint32_t width = 1; width <= 9; ++width) {
        for (uint32_t height : {1u, 2u, 3u, 7u}) {
            Image saved(width, height);
            // Heights stay below 10, so width * 10 + height is a different seed for each size, and
            // a file left over from the previous round cannot pass for the new one.
            fillImage(saved, width * 10 + height);
            ASSERT_EQ(saved.saveBMP(path.c_str()), 1);
            EXPECT_EQ(readFile(path).size(), 54u + width * height * 3u);

            Image loaded;
            ASSERT_EQ(loaded.loadBMP(path.c_str()), 1) << width << "x" << height;
            EXPECT_EQ(loaded.width, width);
            EXPECT_EQ(loaded.height, height);
            EXPECT_EQ(imageBytes(loaded), imageBytes(saved)) << width << "x" << height;
        }
    }
}

TEST(SaveBMP, EmptyImageWritesTheHeaderAlone) {
    ScratchDir dir;
    const std::string path = dir.file("empty.bmp");
    Image empty;
    EXPECT_EQ(empty.saveBMP(path.c_str()), 1);
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 54u);
    // The size field counts the header itself, so it reads 54 even though there are no pixels.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0x42, 0x4D, 54, 0, 0, 0}));
}

TEST(SaveBMP, UnopenablePathPrintsItsLineAndChangesNothing) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "Noise.bmp");
    // The first path lies in a folder that does not exist, and the second is itself a folder.
    // Neither may be created, emptied or replaced, which the checks after the loop confirm.
    const struct {
        std::string path;
    } cases[] = {{dir.file("missing/Noise.bmp")}, {dir.file("Noise.bmp")}};
    Image image(4, 4);
    fillImage(image);
    const Bytes before = imageBytes(image);
    for (const auto& c : cases) {
        int result = -1;
        const std::string out = captureStdout([&] { result = image.saveBMP(c.path.c_str()); });
        EXPECT_EQ(result, 0) << c.path;
        EXPECT_EQ(out, "Could not open file for writing : " + c.path + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Noise.bmp"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "Noise.bmp"));
    EXPECT_EQ(entriesIn(dir), 1u);
    EXPECT_EQ(imageBytes(image), before);
}

// Permission bits do not stop root, so this runs as an unprivileged user in a child. A
// rename could replace the file, but fopen(path, "wb") could not write it, and nor may a save.
TEST(SaveBMP, ReadOnlyFileRefusesAsForAnyUser) {
    ScratchDir dir;
    // The child gives up root before it saves, so it must be able to pass through the scratch
    // folder as another user.
    chmod(dir.path().c_str(), 0755);
    const std::filesystem::path openDir = dir.path() / "open";
    std::filesystem::create_directory(openDir);
    const std::string readOnlyFile = (openDir / "Noise.bmp").string();
    writeFile(readOnlyFile, Bytes(30, 4));
    chmod(readOnlyFile.c_str(), 0444);
    // The folder is open to everybody, so creating a file in it or renaming over one would be
    // permitted. Only the mode 0444 of the file itself stands in the way, which is the point being
    // tested.
    chmod(openDir.c_str(), 0777);

    const bool root = geteuid() == 0;
    std::string printed;
    const int result = inChild(
        [&] {
            // The group has to change first: once the user id is no longer root's, the process may
            // not change its group. The child's stdout was already opened by inChild while it was
            // still root, so capturing works after the switch.
            if (root && (setgid(nobodyId) != 0 || setuid(nobodyId) != 0)) {
                return 101;
            }
            Image image(2, 2);
            fillImage(image);
            return image.saveBMP(readOnlyFile.c_str());
        },
        printed, dir.file("stdout.txt"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "Could not open file for writing : " + readOnlyFile + "\n");
    EXPECT_EQ(readFile(readOnlyFile), Bytes(30, 4));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(openDir),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SaveBMP, FailurePartWayKeepsThePreviousFileWhole) {
    ScratchDir dir;
    const std::string path = dir.file("Noise.bmp");
    Image earlier(256, 256);
    fillImage(earlier, 1);
    ASSERT_EQ(earlier.saveBMP(path.c_str()), 1);
    const Bytes earlierFile = readFile(path);

    std::string printed;
    const int result = inChild(
        [&] {
            // With the signal ignored, a write past the limit fails with an error that saveBMP can
            // report. By default the signal would kill the child instead. The limit is set in the
            // child because a lowered hard limit cannot be raised again without privilege.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{100000, 100000};  // the save stops about half-way
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 101;
            }
            Image image(256, 256);
            fillImage(image, 2);
            return image.saveBMP(path.c_str());
        },
        printed, dir.file("stdout.txt"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "Error writing image data to " + path + ".\n");
    EXPECT_EQ(readFile(path), earlierFile);
    EXPECT_EQ(entriesIn(dir), 2u) << "only the earlier file and the captured output remain";
}

TEST(SaveBMP, ReadableByAStandardToolUpsideDown) {
#ifndef IMAGEMAGICK_CONVERT
    GTEST_SKIP() << "ImageMagick not found at configure time";
#else
    ScratchDir dir;
    const std::string path = dir.file("Noise.bmp");
    Image image(256, 256);
    fillImage(image, 3);
    ASSERT_EQ(image.saveBMP(path.c_str()), 1);

    const std::string raw = dir.file("pixels.rgb");
    const std::string info = dir.file("info.txt");
    const std::string command = std::string(IMAGEMAGICK_CONVERT) + " " + shellQuoted(path) +
                                " -format '%w %h %z %[channels]\\n' -write " +
                                shellQuoted("info:" + info) + " -depth 8 " +
                                shellQuoted("rgb:" + raw);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Compares only the width, height and depth; the channel names that follow in the output are
    // left out of the comparison.
    EXPECT_EQ(testsupport::readTextFile(info).substr(0, 10), "256 256 8 ");
    const Bytes theirs = readFile(raw);
    ASSERT_EQ(theirs.size(), 256u * 256u * 3u);
    for (uint32_t y = 0; y < 256; ++y) {
        // BMP stores the bottom row first when the height is positive. The save writes memory row
        // 0 first, so other programs show it at the bottom: their row 0 is our row 255, which
        // starts at byte 255 * 256 * 3 = 195840.
        const size_t ours = size_t{255 - y} * 256 * 3;
        ASSERT_TRUE(std::equal(theirs.begin() + y * 256 * 3, theirs.begin() + (y + 1) * 256 * 3,
                               image.pixels + ours))
            << "their row " << y << " is our row " << 255 - y;
    }
#endif
}

// ---- what lies where the file goes ----------------------------------------------------------

namespace {

// A save replaces the file by rename only where that loses nothing; everywhere else it
// writes in place as fopen(path, "wb") would. Which way was taken shows in the inode of the
// file that holds the picture afterwards: a new one after a rename, the old one in place.
enum class Inode { created, renamed, kept, none };

// Who saves: this process, or a child as nobody, whom permission bits bind where they do not
// bind root; a FIFO gets a reader in this process first.
enum class Saver { self, nobody, selfWithFifoReader };

// One row of the save table: what is put at the path, who saves, and what must be found
// afterwards. The SaveTarget test reads the fields in that order.
struct SaveTargetCase {
    const char* name;
    // Makes what lies at place/Noise.bmp before the save; place is an empty folder.
    void (*prepare)(const std::string& place);
    bool needsRoot;  // mknod and chown
    Saver saver;
    // The expected return value of saveBMP. With 1 nothing may be printed; with 0 the line about
    // the unopenable path must be.
    int result;
    // May differ from the path that was saved to: for a link it is the link's target, and for a
    // hard link the other name, so the check shows that the picture arrived there too.
    const char* holder;  // the name in place that holds the saved picture, or null
    Inode inode;
    mode_t kindAtPath;  // what lstat finds at Noise.bmp afterwards (S_IFREG, S_IFLNK, ...)
    // Must be in byte order, because it is compared with a sorted listing; capitals come first, so
    // Noise.bmp stands before later and real.bmp.
    std::vector<std::string> entries;  // everything in place afterwards: no temporary left
};

void PrintTo(const SaveTargetCase& c, std::ostream* out) {
    *out << c.name;
}

std::string at(const std::string& place, const char* name) {
    return place + "/" + name;
}

// Longer than the picture that replaces it, so that a write in place that leaves the old
// file's tail behind shows in the bytes.
void writeEarlierFile(const std::string& path) {
    writeFile(path, Bytes(5000, 1));
}

void leaveEmpty(const std::string&) {}

// A step of a fixture that must succeed for the case to mean anything.
void made(int result, const char* what) {
    EXPECT_EQ(result, 0) << what << ": " << std::strerror(errno);
}

void ownRegularFile(const std::string& p) {
    writeEarlierFile(at(p, "Noise.bmp"));
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
    // that does not take over the old mode is noticed.
    chmod(at(p, "Noise.bmp").c_str(), 0640);
}

void symlinkToOwnFile(const std::string& p) {
    writeEarlierFile(at(p, "real.bmp"));
    // A relative target is resolved from the folder of the link, not from the working directory of
    // the test, so a save that follows the link by hand has to join the two.
    made(symlink("real.bmp", at(p, "Noise.bmp").c_str()), "symlink");
}

void absoluteSymlinkToOwnFile(const std::string& p) {
    writeEarlierFile(at(p, "real.bmp"));
    made(symlink(at(p, "real.bmp").c_str(), at(p, "Noise.bmp").c_str()), "symlink");
}

void danglingSymlink(const std::string& p) {
    // The folder exists and only the file is missing, so a plain open for writing would create the
    // target through the link. The save must do the same and leave the link in place.
    mkdir(at(p, "later").c_str(), 0755);
    made(symlink("later/real.bmp", at(p, "Noise.bmp").c_str()), "symlink");
}

void symlinkIntoAMissingFolder(const std::string& p) {
    // Here the folder of the target is missing as well, so nothing can be created and the save
    // must fail with the link untouched.
    made(symlink("missing/real.bmp", at(p, "Noise.bmp").c_str()), "symlink");
}

void secondHardLink(const std::string& p) {
    writeEarlierFile(at(p, "Noise.bmp"));
    // Replacing one name by rename would leave the other name with the old picture. Writing in
    // place is the only way for both names to show the new one.
    made(link(at(p, "Noise.bmp").c_str(), at(p, "other.bmp").c_str()), "link");
}

void anotherUsersFile(const std::string& p) {
    writeEarlierFile(at(p, "Noise.bmp"));
    // A file made by the saver and renamed into place would belong to root, so the save has to
    // write into the existing file to keep its owner.
    made(chown(at(p, "Noise.bmp").c_str(), nobodyId, nobodyId), "chown");
}

// The device of /dev/null (1, 3), made here so that nothing outside the test is at stake.
void deviceNode(const std::string& p) {
    mknod(at(p, "Noise.bmp").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

void fifoWithoutWriter(const std::string& p) {
    mkfifo(at(p, "Noise.bmp").c_str(), 0666);
}

// The saver may write the file but not the folder; under root both go to nobody, who saves.
void writableFileInAReadOnlyFolder(const std::string& p) {
    writeEarlierFile(at(p, "Noise.bmp"));
    if (geteuid() == 0) {
        made(chown(p.c_str(), nobodyId, nobodyId), "chown");
        made(chown(at(p, "Noise.bmp").c_str(), nobodyId, nobodyId), "chown");
    }
    // Comes last, since the earlier file must be created while the folder is still writable.
    // Without write permission on the folder no temporary file can be made there, which leaves
    // only writing in place.
    chmod(p.c_str(), 0555);
}

// Reading a row: SymlinkToOwnFile expects a link at the path afterwards but a new inode for
// real.bmp, so the target is replaced and the link survives. SecondHardLink expects the old inode
// and looks at other.bmp. A case with no regular file to look at afterwards has a null holder and
// Inode::none.
std::vector<SaveTargetCase> saveTargets() {
    using Names = std::vector<std::string>;
    return {
        {"Missing", leaveEmpty, false, Saver::self, 1, "Noise.bmp", Inode::created, S_IFREG,
         Names{"Noise.bmp"}},
        {"OwnRegularFile", ownRegularFile, false, Saver::self, 1, "Noise.bmp", Inode::renamed,
         S_IFREG, Names{"Noise.bmp"}},
        {"SymlinkToOwnFile", symlinkToOwnFile, false, Saver::self, 1, "real.bmp", Inode::renamed,
         S_IFLNK, Names{"Noise.bmp", "real.bmp"}},
        {"AbsoluteSymlinkToOwnFile", absoluteSymlinkToOwnFile, false, Saver::self, 1, "real.bmp",
         Inode::renamed, S_IFLNK, Names{"Noise.bmp", "real.bmp"}},
        {"DanglingSymlink", danglingSymlink, false, Saver::self, 1, "later/real.bmp",
         Inode::created, S_IFLNK, Names{"Noise.bmp", "later"}},
        {"SymlinkIntoAMissingFolder", symlinkIntoAMissingFolder, false, Saver::self, 0, nullptr,
         Inode::none, S_IFLNK, Names{"Noise.bmp"}},
        {"SecondHardLink", secondHardLink, false, Saver::self, 1, "other.bmp", Inode::kept, S_IFREG,
         Names{"Noise.bmp", "other.bmp"}},
        {"AnotherUsersFile", anotherUsersFile, true, Saver::self, 1, "Noise.bmp", Inode::kept,
         S_IFREG, Names{"Noise.bmp"}},
        {"DeviceNode", deviceNode, true, Saver::self, 1, nullptr, Inode::none, S_IFCHR,
         Names{"Noise.bmp"}},
        {"FifoWithAReader", fifoWithoutWriter, false, Saver::selfWithFifoReader, 1, nullptr,
         Inode::none, S_IFIFO, Names{"Noise.bmp"}},
        {"WritableFileInAReadOnlyFolder", writableFileInAReadOnlyFolder, false, Saver::nobody, 1,
         "Noise.bmp", Inode::kept, S_IFREG, Names{"Noise.bmp"}},
    };
}

struct FileIdentity {
    bool exists = false;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Uses lstat, so a link is described as itself and not as its target. If nothing is there, exists
// stays false and the other fields stay zero.
FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        id = {true, st.st_ino, st.st_uid, st.st_gid, st.st_mode};
    }
    return id;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with the expected
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a FIFO from before the save opens it until the save closes it.
class FifoReader {
  public:
    // With O_NONBLOCK, opening the read end returns at once although no writer exists yet. A
    // blocking open would wait in the very thread that has still to start the save.
    explicit FifoReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }

    // Until end of file after the writer came and went; polling is quiet until a writer has
    // opened the FIFO, so the end of file of a FIFO that nobody opened yet does not count.
    Bytes readAll() {
        Bytes got;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // Waits up to 20 seconds for data or for the writer to hang up. On a timeout the
            // failure is recorded and whatever arrived so far is returned, so the test goes on to
            // its other checks instead of hanging.
            if (poll(&p, 1, 20000) <= 0) {
                ADD_FAILURE() << "the save never wrote the FIFO to its end";
                return got;
            }
            unsigned char buffer[65536];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // EAGAIN means a writer still has the FIFO open but no data is waiting at this moment,
            // so it goes back to polling.
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            // Zero is the end of file once the writer has closed; any other read error also ends
            // the loop with the bytes collected so far.
            if (n <= 0) {
                return got;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
    }

  private:
    int fd_;
};

class SaveTarget : public testing::TestWithParam<SaveTargetCase> {};

// Root of a user namespace other than the machine's own (a build in sbuild's unshare mode, a
// rootless container) may chown to the ids mapped there but may not make device nodes. The
// machine's namespace maps every id to itself.
bool inTheMachinesUserNamespace() {
    unsigned long inside = 1, outside = 1, count = 0;
    return std::sscanf(testsupport::readTextFile("/proc/self/uid_map").c_str(), "%lu %lu %lu",
                       &inside, &outside, &count) == 3 &&
           inside == 0 && outside == 0 && count == 4294967295UL;
}

}  // namespace

TEST_P(SaveTarget, KeepsWhatAPlainWriteWouldKeep) {
    const SaveTargetCase& c = GetParam();
    const bool root = geteuid() == 0;
    if (c.needsRoot && !root) {
        GTEST_SKIP() << "making device nodes and files of other users needs root";
    }
    // The device row is recognised by the kind it expects at the path, and no other row needs this
    // stricter check.
    if (c.kindAtPath == S_IFCHR && !inTheMachinesUserNamespace()) {
        GTEST_SKIP() << "root of a user namespace of its own may not make device nodes";
    }
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string place = dir.file("place");
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    const std::string path = at(place, "Noise.bmp");
    c.prepare(place);
    const std::string holder = c.holder == nullptr ? "" : at(place, c.holder);
    // Taken before the save because the inode, owner and mode are compared afterwards. The path
    // itself is recorded separately, since for a link it is a different file from the holder.
    const FileIdentity before = identify(holder);
    const FileIdentity pathBefore = identify(path);

    Image image(7, 3);
    fillImage(image, 5);
    int result = -1;
    std::string printed;
    Bytes throughFifo;
    if (c.saver == Saver::nobody) {
        printed.clear();
        result = inChild(
            [&] {
                if (root && (setgid(nobodyId) != 0 || setuid(nobodyId) != 0)) {
                    return 101;
                }
                return image.saveBMP(path.c_str());
            },
            printed, dir.file("stdout.txt"));
    } else if (c.saver == Saver::selfWithFifoReader) {
        // The reader must be open before the save starts, so that the writer meets one already in
        // place.
        FifoReader reader(path);
        ASSERT_TRUE(reader.ok());
        printed = captureStdout([&] {
            // The save runs in a second thread while this one drains the FIFO, so neither has to
            // wait for the other to finish. The join must come before result is read below.
            std::thread save([&] { result = image.saveBMP(path.c_str()); });
            throughFifo = reader.readAll();
            save.join();
        });
    } else {
        printed = captureStdout([&] { result = image.saveBMP(path.c_str()); });
    }
    // Undoes the read-only mode that one of the cases sets; without write permission an ordinary
    // user could not remove the folder's contents at the end.
    chmod(place.c_str(), 0755);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.result == 1 ? "" : "Could not open file for writing : " + path + "\n");
    EXPECT_EQ(namesIn(place), c.entries);
    const FileIdentity pathAfter = identify(path);
    EXPECT_EQ(pathAfter.mode & S_IFMT, c.kindAtPath);
    // A link, device or FIFO must still be the same object as before. For a regular file the inode
    // may change, and the switch on c.inode further down decides whether it should have.
    if (c.kindAtPath != S_IFREG) {
        EXPECT_EQ(pathAfter.inode, pathBefore.inode) << "the link or node itself was replaced";
    }

    // The expected bytes come from saving the same pattern to a plain new file: 54 + 7 * 3 * 3 =
    // 117 bytes. This test therefore judges how the target is treated, and leaves the layout of
    // the file to the other save tests.
    Image expected(7, 3);
    fillImage(expected, 5);
    ScratchDir reference;
    ASSERT_EQ(expected.saveBMP(reference.file("x.bmp").c_str()), 1);
    const Bytes picture = readFile(reference.file("x.bmp"));
    if (c.saver == Saver::selfWithFifoReader) {
        EXPECT_TRUE(throughFifo == picture) << throughFifo.size() << " bytes came through";
    }
    // Devices, FIFOs and refused saves leave no file to read back, so their checks end here.
    if (c.holder == nullptr) {
        return;
    }
    EXPECT_TRUE(readFile(holder) == picture) << holder << " does not hold the picture";
    const FileIdentity after = identify(holder);
    switch (c.inode) {
        case Inode::created:
            EXPECT_FALSE(before.exists);
            // A new file must get the mode that fopen would give it, 0666 without the bits of the
            // umask: 0644 under 022. The mask 07777 drops the file type from the mode before
            // comparing.
            EXPECT_EQ(after.mode & 07777, 0666u & ~currentUmask());
            break;
        case Inode::renamed:
            // The old and the new file exist side by side until the rename, so the new one cannot
            // have been given the old inode number again.
            EXPECT_NE(after.inode, before.inode) << "written in place";
            break;
        case Inode::kept:
            EXPECT_EQ(after.inode, before.inode) << "replaced by another file";
            break;
        case Inode::none:
            break;
    }
    // Holds for both ways of saving: a file that was replaced must carry over the owner, group and
    // mode of the earlier one, and a file written in place simply keeps them.
    if (before.exists) {
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
        EXPECT_EQ(after.mode, before.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveTarget, testing::ValuesIn(saveTargets()),
                         [](const testing::TestParamInfo<SaveTargetCase>& info) {
                             // GoogleTest makes this part of the test name, so the names in the
                             // table must be unique and consist of letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

// Killed part-way (SIGXFSZ's default action ends the process at the file-size limit), a save
// leaves the earlier file whole and its temporary file hidden behind a leading dot.
TEST(SaveBMP, KilledPartWayLeavesOnlyAHiddenTemporaryFile) {
    ScratchDir dir;
    const std::string place = dir.file("place");
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    const std::string path = at(place, "Noise.bmp");
    Image earlier(256, 256);
    fillImage(earlier, 1);
    ASSERT_EQ(earlier.saveBMP(path.c_str()), 1);
    const Bytes earlierFile = readFile(path);

    std::fflush(stdout);
    // Forks directly instead of through inChild, which would reduce death by a signal to 200; here
    // it matters which signal it was.
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal is inherited across fork, and then the save would merely fail.
        // Restoring the default makes sure that the limit ends the process.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        Image image(256, 256);
        fillImage(image, 2);
        image.saveBMP(path.c_str());
        // Reached only if the save returned, in which case the parent sees a normal exit and the
        // check for the signal fails.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_EQ(readFile(path), earlierFile);
    const std::vector<std::string> names = namesIn(place);
    // The dot sorts before the capital N, so the temporary file is names[0]. Its fixed start takes
    // 11 characters, and the total of 17 leaves six for the part that varies.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].substr(0, 11), ".Noise.bmp.");
    EXPECT_EQ(names[0].size(), 17u) << names[0];
    EXPECT_EQ(names[1], "Noise.bmp");
}

// A file system without modes (FAT, as on a USB stick), mounted from a small image through
// fusefat where that is possible. fchmod fails there; that is no reason to fail a save.
class FatMount {
  public:
    // Makes the image first and mounts it second, and stops at the first step that fails, leaving
    // the reason in why_. A failure is no test failure; the caller skips with that reason.
    explicit FatMount(const ScratchDir& dir) : image_(dir.file("fat.img")), at_(dir.file("fat")) {
        // mkfs.vfat lives in /sbin, which an unprivileged user's PATH may lack.
        if (!commandWorks("truncate -s 2M " + shellQuoted(image_) +
                          " && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.vfat " + shellQuoted(image_) +
                          " >/dev/null 2>&1")) {
            why_ = "mkfs.vfat (dosfstools) could not make a FAT image";
            return;
        }
        if (mkdir(at_.c_str(), 0755) != 0 ||
            !commandWorks("fusefat -o rw+ " + shellQuoted(image_) + " " + shellQuoted(at_) +
                          " >/dev/null 2>&1")) {
            why_ =
                "fusefat could not mount a FAT image (no fusefat, no /dev/fuse, or no right "
                "to mount)";
            return;
        }
        // Set only after both steps worked, so the destructor does not try to unmount something
        // that was never mounted.
        mounted_ = true;
    }
    ~FatMount() {
        if (mounted_) {
            commandWorks("fusermount -u " + shellQuoted(at_));
        }
    }
    // The object owns the mount, and a copy would unmount it a second time.
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& folder() const { return at_; }

  private:
    static bool commandWorks(const std::string& command) {
        return std::system(command.c_str()) == 0;
    }

    std::string image_;
    std::string at_;
    std::string why_;
    bool mounted_ = false;
};

TEST(SaveBMP, FileSystemWithoutModesSavesAndReplaces) {
    ScratchDir dir;
    // Declared after the scratch folder and therefore destroyed before it, so the file system is
    // unmounted before the folder holding its image and mount point is removed.
    FatMount fat(dir);
    if (!fat.mounted()) {
        GTEST_SKIP() << fat.why();
    }
    const std::string path = fat.folder() + "/Noise.bmp";
    // The first round creates the file and the second replaces it. Both pictures are equally
    // large, so only the different seeds show whether the second one really arrived.
    for (unsigned seed : {1u, 2u}) {
        Image image(16, 16);
        fillImage(image, seed);
        int result = -1;
        const std::string printed = captureStdout([&] { result = image.saveBMP(path.c_str()); });
        EXPECT_EQ(result, 1) << "save " << seed;
        EXPECT_EQ(printed, "") << "save " << seed;
        Image back;
        ASSERT_EQ(back.loadBMP(path.c_str()), 1) << "save " << seed;
        EXPECT_EQ(imageBytes(back), imageBytes(image)) << "save " << seed;
        EXPECT_EQ(namesIn(fat.folder()), std::vector<std::string>{"Noise.bmp"});
    }
}

// ---- loading --------------------------------------------------------------------------------

namespace {

// What a failing load leaves of the buffer of an image that had one.
enum class OldBuffer {
    kept,      // refused before the resize: the same buffer, its bytes untouched
    resized,   // resized to the byte count of the header, then the pixel data ran short
    released,  // a byte count of zero: resizing to nothing releases it
};

struct FailingLoad {
    const char* name;
    Bytes file;
    std::string message;     // %s stands for the path
    // A failed load does not put the old sizes back, so the table states what the header's bytes
    // add up to even when the file is too short to hold them.
    uint32_t width, height;  // the sizes read, which the image keeps
    OldBuffer oldBuffer;
    // Needed for a byte count of zero: an image that had a buffer gets the allocation line, while
    // an empty one gets the read error. Left empty, both are expected to print the same message.
    std::string messageWithBuffer = "";  // into an image that has a buffer, where it differs
};

std::string withPath(std::string text, const std::string& path) {
    // Only the first %s is replaced, and a text without one, such as the allocation line, comes
    // back unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, path);
    }
    return text;
}

std::vector<FailingLoad> failingLoads() {
    const Bytes good = concat(BmpHeader(2, 2).bytes(), patternBytes(12));
    // In a 16-bit field a byte past the end of the file also counts as -1 at its place. With both
    // missing the value is -1 - 256, or 65279 modulo 65536; with only the high byte missing,
    // planes reads 1 - 256 = 65281 and the bit count 24 - 256 = 65304.
    Bytes at26 = cut(good, 27);  // planes' low byte present, high byte missing
    at26[26] = 1;
    Bytes at28 = cut(good, 29);  // bit count's low byte present, high byte missing
    const std::string noMemory = "Error allocating memory for color-corrected image data";
    return {
        {"8 bits per pixel", concat(BmpHeader(2, 2).bitCount(8).bytes(), patternBytes(12)),
         "Bpp from %s is not 24: 8\n", 2, 2, OldBuffer::kept},
        {"16 bits per pixel", concat(BmpHeader(2, 2).bitCount(16).bytes(), patternBytes(12)),
         "Bpp from %s is not 24: 16\n", 2, 2, OldBuffer::kept},
        {"32 bits per pixel", concat(BmpHeader(2, 2).bitCount(32).bytes(), patternBytes(16)),
         "Bpp from %s is not 24: 32\n", 2, 2, OldBuffer::kept},
        {"two planes", concat(BmpHeader(2, 2).planes(2).bytes(), patternBytes(12)),
         "Planes from %s is not 1: 2\n", 2, 2, OldBuffer::kept},
        {"cut at 26 bytes", cut(good, 26), "Planes from %s is not 1: 65279\n", 2, 2,
         OldBuffer::kept},
        {"cut at 27 bytes", at26, "Planes from %s is not 1: 65281\n", 2, 2, OldBuffer::kept},
        {"cut at 28 bytes", cut(good, 28), "Bpp from %s is not 24: 65279\n", 2, 2, OldBuffer::kept},
        {"cut at 29 bytes", at28, "Bpp from %s is not 24: 65304\n", 2, 2, OldBuffer::kept},
        // Each missing byte counts -1 at its place: 2 + 0 - 65536 - 16777216, and for a
        // field wholly past the end -1 - 256 - 65536 - 16777216, both modulo 2^32.
        {"cut inside the sizes", cut(good, 20), "Planes from %s is not 1: 65279\n", 0xFEFF0002u,
         0xFEFEFEFFu, OldBuffer::kept},
        {"no bytes at all", Bytes{}, "Planes from %s is not 1: 65279\n", 0xFEFEFEFFu, 0xFEFEFEFFu,
         OldBuffer::kept},
        {"pixel data one byte short", cut(good, 54 + 11), "Error reading image data from %s.\n", 2,
         2, OldBuffer::resized},
        // No line break after the allocation failure: the next output continues its line.
        {"width zero", BmpHeader(0, 5).bytes(), "Error reading image data from %s.\n", 0, 5,
         OldBuffer::released, noMemory},
        {"height zero", BmpHeader(5, 0).bytes(), "Error reading image data from %s.\n", 5, 0,
         OldBuffer::released, noMemory},
        {"byte count past 32 bits", concat(BmpHeader(65536, 65536).bytes(), patternBytes(12)),
         "Image size from %s is too large: 65536 x 65536\n", 65536, 65536, OldBuffer::kept},
        {"top-down height", concat(BmpHeader(2, 0xFFFFFFFEu).bytes(), patternBytes(12)),
         "Image size from %s is too large: 2 x 4294967294\n", 2, 0xFFFFFFFEu, OldBuffer::kept},
    };
}

}  // namespace

// Each failing load runs into an empty image and into one that has a buffer.
TEST(LoadBMP, FailuresPrintTheirLineAndKeepTheSizesRead) {
    ScratchDir dir;
    const std::string path = dir.file("case.bmp");
    for (const FailingLoad& c : failingLoads()) {
        writeFile(path, c.file);
        for (const bool hadBuffer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (hadBuffer ? ", into an image with a buffer" : ", into an empty image"));
            // Both images are made anew for each run, because a failing load changes the sizes and
            // sometimes the buffer.
            Image empty;
            Image withBuffer(3, 3);
            fillImage(withBuffer);
            Image& image = hadBuffer ? withBuffer : empty;
            unsigned char* const buffer = image.pixels;
            const Bytes before = imageBytes(image);

            int result = -1;
            const std::string out = captureStdout([&] { result = image.loadBMP(path.c_str()); });
            EXPECT_EQ(result, 0);
            const bool ownLine = hadBuffer && !c.messageWithBuffer.empty();
            EXPECT_EQ(out, withPath(ownLine ? c.messageWithBuffer : c.message, path));
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            switch (c.oldBuffer) {
                case OldBuffer::kept:
                    ASSERT_EQ(image.pixels, buffer);
                    // Uses the byte count from before the load. The sizes now come from the
                    // rejected header, perhaps 65536 x 65536, and reading that many bytes would
                    // run far past the 27-byte buffer.
                    EXPECT_EQ(Bytes(image.pixels, image.pixels + before.size()), before);
                    break;
                case OldBuffer::resized:
                    ASSERT_NE(image.pixels, nullptr);
                    // The last byte of the size the header asks for (AddressSanitizer checks).
                    image.pixels[size_t{c.width} * c.height * 3 - 1] = 0;
                    break;
                case OldBuffer::released:
                    EXPECT_EQ(image.pixels, nullptr);
                    break;
            }
        }
    }
}

TEST(LoadBMP, MissingFileChangesNothing) {
    ScratchDir dir;
    const std::string path = dir.file("absent.bmp");
    Image image(2, 1);
    fillImage(image);
    // Unlike a bad header, a file that cannot be found must leave even the sizes alone, and the
    // pointer comparison shows that the buffer was not reallocated either.
    unsigned char* const buffer = image.pixels;
    int result = -1;
    const std::string out = captureStdout([&] { result = image.loadBMP(path.c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "File Not Found : " + path + "\n");
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, buffer);
}

// Only a regular file is read. A FIFO without a writer is refused at once instead of
// waiting for one; the child is bounded by an alarm, so a load that blocks fails the test.
TEST(LoadBMP, SpecialFilesAreRefusedAtOnceAndChangeNothing) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = dir.file("folder.bmp");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string linkToFifo = dir.file("link.bmp");
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    // The link must be reported as what it points to, a FIFO, so the file type is that of the
    // target and not of the link.
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {fifo, "a FIFO"},
        {linkToFifo, "a FIFO"},
        {folder, "a folder"},
        {"/dev/null", "a character device"},
    };
    for (const auto& c : cases) {
        std::string printed;
        const int result = inChild(
            [&] {
                // SIGALRM ends the process by default, so a load that waits for a writer makes
                // inChild return 200 after ten seconds.
                alarm(10);
                Image image(2, 1);
                fillImage(image);
                const Bytes before = imageBytes(image);
                unsigned char* const buffer = image.pixels;
                if (image.loadBMP(c.path.c_str()) != 0) {
                    return 1;
                }
                const bool unchanged = image.width == 2 && image.height == 1 &&
                                       image.pixels == buffer && imageBytes(image) == before;
                return unchanged ? 0 : 2;
            },
            printed, dir.file("stdout.txt"));
        EXPECT_EQ(result, 0) << c.path << ": 1 loaded, 2 changed the image, 200 hung or died";
        EXPECT_EQ(printed, "File type of " + c.path + " is not regular: " + c.kind + "\n");
    }
}

TEST(LoadBMP, ReadsThroughASymbolicLink) {
    ScratchDir dir;
    const std::string real = dir.file("real.bmp");
    const std::string link = dir.file("link.bmp");
    const Bytes pixels = patternBytes(2 * 2 * 3, 3);
    writeFile(real, concat(BmpHeader(2, 2).bytes(), pixels));
    ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);
    Image image;
    ASSERT_EQ(image.loadBMP(link.c_str()), 1);
    EXPECT_EQ(image.width, 2u);
    // The first byte in memory is red, which the file stores as the third byte of the pixel.
    EXPECT_EQ(image.pixels[0], pixels[2]);
}

// Each file is loaded into an empty image, into one whose buffer must grow and into one
// whose buffer must shrink.
TEST(LoadBMP, ReadsPixelsFromOffset54AndSwapsToRGB) {
    const Bytes pixels = patternBytes(2 * 3 * 3, 11);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"plain", concat(BmpHeader(2, 3).bytes(), pixels)},
        {"extra bytes after the pixels",
         concat(concat(BmpHeader(2, 3).bytes(), pixels), Bytes(9, 0xAB))},
        {"no BM signature", concat(BmpHeader(2, 3).signature('X', 'Y').bytes(), pixels)},
        // A 52-byte information header puts the writer's pixels at 66; the reader still
        // takes them from 54, so the first 12 bytes it reads are header bytes.
        {"bigger information header", concat(BmpHeader(2, 3).infoSize(52).bytes(), pixels)},
    };
    ScratchDir dir;
    const std::string path = dir.file("case.bmp");
    for (const auto& c : cases) {
        writeFile(path, c.file);
        Image empty;
        Image smaller(1, 1);
        Image larger(64, 64);
        fillImage(smaller, 8);
        fillImage(larger, 9);
        for (Image* image : {&empty, &smaller, &larger}) {
            SCOPED_TRACE(std::string(c.name) + ", into an image of " +
                         std::to_string(image->width) + " x " + std::to_string(image->height));
            std::string out = captureStdout([&] { EXPECT_EQ(image->loadBMP(path.c_str()), 1); });
            EXPECT_EQ(out, "");
            ASSERT_EQ(image->width, 2u);
            ASSERT_EQ(image->height, 3u);
            // Compares with the file from byte 54 on rather than with pixels, because in the case
            // of the bigger header those differ: the 18 bytes read are 12 bytes of header and then
            // the first 6 of the pattern.
            for (size_t i = 0; i < 18; i += 3) {
                EXPECT_EQ(image->pixels[i], c.file[54 + i + 2]) << "byte " << i;
                EXPECT_EQ(image->pixels[i + 1], c.file[54 + i + 1]) << "byte " << i;
                EXPECT_EQ(image->pixels[i + 2], c.file[54 + i]) << "byte " << i;
            }
        }
    }
}

TEST(LoadBMP, RowPaddingFromOtherWritersShearsTheImage) {
    // Width 5: 15 bytes a row, which common writers pad to 16 (p = 1).
    const uint32_t width = 5, height = 3, padded = 16, p = 1;
    Bytes file = BmpHeader(width, height).bytes();
    const Bytes data = patternBytes(padded * height, 5);
    file = concat(file, data);
    ScratchDir dir;
    const std::string path = dir.file("padded.bmp");
    writeFile(path, file);

    Image image;
    ASSERT_EQ(image.loadBMP(path.c_str()), 1);
    for (uint32_t r = 0; r < height; ++r) {
        // Image row r begins r * p bytes before the file's row r.
        const size_t fileRowStart = size_t{r} * padded;
        // The reader takes 15 bytes a row without skipping the padding, so it falls one byte
        // further behind with each row. Row 2 starts at 2 * 16 - 2 = 30, which is the last pixel
        // byte of the file's row 1, followed by its padding byte.
        const size_t from = fileRowStart - r * p;
        for (uint32_t i = 0; i < width * 3; i += 3) {
            const unsigned char* px = image.pixels + (r * width * 3 + i);
            EXPECT_EQ(px[0], data[from + i + 2]) << "row " << r;
            EXPECT_EQ(px[1], data[from + i + 1]) << "row " << r;
            EXPECT_EQ(px[2], data[from + i]) << "row " << r;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define NOISESCENE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for the feature is nested because a compiler without __has_feature could not parse it
// in the same condition as the check that it is defined.
#define NOISESCENE_ASAN 1
#endif
#endif

TEST(LoadBMP, FailedResizeReleasesTheOldBuffer) {
#ifdef NOISESCENE_ASAN
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    ScratchDir dir;
    const std::string path = dir.file("huge.bmp");
    // 20000 * 20000 * 3 = 1200000000 still fits in 32 bits, so the load gets past its size check
    // and reaches the allocation, which the limit set below makes fail.
    writeFile(path, concat(BmpHeader(20000, 20000).bytes(), patternBytes(12)));  // asks for 1.2 GB

    std::string printed;
    const int result = inChild(
        [&] {
            Image image(1000, 1000);  // 3 MB: a buffer of its own mapping, counted in hblkhd
            fillImage(image);
            // Read before the limit and the load, as the starting point for the comparison at the
            // end; hblkhd counts the bytes malloc holds in separate mappings.
            const size_t mappedBefore = mallinfo2().hblkhd;
            // 512u << 20 is 536870912 bytes of address space, less than half of what the header
            // asks for. It is set in the child, where it ends with the process.
            rlimit limit{512u << 20, 512u << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                return 101;
            }
            if (image.loadBMP(path.c_str()) != 0 || image.pixels != nullptr) {
                return 102;
            }
            if (image.width != 20000 || image.height != 20000) {
                return 103;
            }
            // A reallocation that fails leaves the old block allocated, so a null pointer alone
            // does not prove that it was freed. The mapped total must have dropped by at least the
            // 3000000 bytes of the first image; adding on the left avoids an unsigned subtraction
            // that could wrap.
            return mallinfo2().hblkhd + 3000000 <= mappedBefore ? 0 : 104;
        },
        printed, dir.file("stdout.txt"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "Error allocating memory for color-corrected image data");
#endif
}
