// noisegen's image synthesis as one kernel on Google Highway: foreach_target.h compiles the
// part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE once for every vector target
// Highway has for this architecture (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON, SVE, SVE2 on
// Arm; a portable one everywhere), and synthesizeNoiseImage calls the best one this processor
// runs.
//
// What is shared, and why no byte can change:
//
// - The image is made one octave at a time, a vector of columns at a time. A sample point's x
//   depends only on the column and its y only on the row, so the lattice cell, fraction and
//   ease weight of each column and of each row are formed once per octave, with the very
//   expressions of noise2D.
// - Within one row, by0 is fixed, and the corners (b00, b01) and (b10, b11) are perm entries
//   j and j + 1 for j = i0 + by0 and j = i1 + by0: by1 is by0 + 1, and for by0 = 255 the
//   entry i + 256 repeats entry i. One table of gradient pairs indexed by j therefore yields
//   both gradients of a corner column in one look-up. Where a block of columns stays in one
//   lattice cell, even that look-up is made once, and the columns cost only arithmetic.
// - Rows with the same by0 (the lattice row modulo 256) have the same four corner gradients in
//   every column, whatever their fractions: the gradients depend on the column and on by0
//   alone. So are the products rx0 * g.x and rx1 * g.x, which noise2D forms from the column's
//   fractions and those gradients before it adds the row's ry * g.y. Each octave sorts the
//   rows by by0, and every block of columns looks up its gradients and forms those products
//   once for all rows of one by0; each row then adds its own products and blends, in noise2D's
//   order. The sorted rows depend on the frequency and the period alone, so they are made
//   once for all bands and kept for the next picture of the same period. At high frequencies
//   there are few distinct by0: at the start period every 25 rows repeat them from frequency
//   1024 on (25 x 10.24 = 256), so most look-ups are shared.
// - Rows of one lattice row whose y fractions are the same float have the same ry0, ry1 and
//   sy, so the same octave value in every column: it is formed once and added to the sum of
//   each of them, which is what each row's own value would add. At high frequencies a float
//   keeps few fraction bits, and such rows are many: at the start period the 256 rows have 78
//   distinct pairs of by0 and y fraction at every frequency from 1024 to 2^25.
// - A sample point outside noise2D's domain gives 0, and so does one whose x and y fractions
//   are both 0 (the corner (bx0, by0) is the point itself, and both ease weights vanish): the
//   result is +0 or -0, and adding it to a sum changes no byte. Such points are skipped, which
//   is most of the work at high octave limits, where the sample coordinates pass 2^23 and lose
//   their fractions.
// - The octave value divided by the frequency, a power of two no larger than 2^29, is the
//   value times the reciprocal exactly, in double and, unless the product is too small for a
//   normal float, in float too. Adding a float to the float sum in double and rounding the
//   result to float gives the float sum itself: double holds more than twice float's
//   precision plus two bits, so the double rounding cannot differ from a single one. Blocks
//   where some |value| lies below 2^-97 (the test takes in every nonzero one up to 2^-63)
//   add lane by lane in double, as the loop does.
// - Each column of a block has a lane of its own, and the corner blend applies, lane by lane,
//   the single-precision operations of noise2D to the same operands in the same order: a
//   vector add, subtract or multiply rounds each lane as the scalar operation does, and
//   nothing is fused (Mul and Add, never MulAdd, and -ffp-contract=off keeps the compiler
//   from fusing them by itself). Which columns share a vector, and how wide it is, changes no
//   bit.
// - A marble value is (sin(phase) + 1) * 0.5 in double, rounded to float. The kernel forms the
//   phase as the loop does and takes the sine from a polynomial of its own (sineNear) within
//   1e-14 of the true sine, where the C library's lies within a few ulp, 1e-15 at most (glibc
//   documents 1 ulp); each of the two roundings never decreases as the sine grows. So where
//   the polynomial's sine less 2^-40 and plus 2^-40 give the same float, the library's sine
//   gives it too; the few columns where they differ, and phases beyond 64 or not numbers,
//   take the library's sine itself.
// - A channel becomes a byte as setPixel makes it: the float c times 255 in double (exact),
//   truncated toward zero, the low 8 bits kept. The vectors take float operations alone, so
//   that targets without double vectors (WebAssembly's) have them too. s = fl(c * 255), the
//   float product, is the exact one rounded once, and rounding never decreases: an integer
//   below or equal to the exact product is a float below or equal to s, and one above it is a
//   float above or equal to s. So where |s| < 2^22, where every integer is a float, and s is
//   not an integer, the exact product lies between the same two integers as s and truncates as
//   s does. Where s is a nonzero integer the product may lie a little to either side; its
//   error e = 255c - s is then formed exactly (256c is exact, so fl(256c - c) is s, and
//   Fast2Sum with |256c| >= |c| gives e with no rounding) and is at most a quarter: the
//   truncation is s, or one nearer zero where e points that way. s = 0 means c = 0. The
//   truncated t, |t| <= 2^22, gives its low byte as that of the float t + 1.5 * 2^23, an exact
//   sum between 2^23 and 2^24 whose low mantissa bits count from 2^23, a multiple of 256 as
//   1.5 * 2^23 is. The vectors take blocks whose values all lie below a bound, from the
//   largest tint, that keeps every |s| under 2^22 (channelValueBound); the others, and those
//   with a value not a number, go through setPixel itself.
// - Outside marble mode, the octaves that can no longer move a pixel's byte are not made for
//   it. Every octave value is at most N = G(1 + 2^-16), G the largest |g.x| + |g.y| in the
//   table: a corner's rx * g.x + ry * g.y, |rx| and |ry| at most 1, rounds to at most
//   fl(|g.x| + |g.y|), and each blend, its weight in [0, 1 + 2^-22], passes its larger corner
//   by at most eight roundings of 2^-24. Every sum and every exact sum before its rounding is
//   then below U = 2N(1 + 2^-16) + 2^-140, and each addition rounds by at most
//   2^-23 U + 2^-149. So after the octave of frequency 2^i, the sum at the end, and every sum on
//   the way, lies within W = N(2^-(i+1) + ... + 2^-last) + R(2^-23 U + 2^-149) of the sum s
//   now, R the octaves left; in turbulence mode, whose terms are never negative, at or above
//   it. A byte is the low bits of trunc(255c), c the float the pixel rule forms from the sum,
//   and every step of that rule never decreases as the sum grows (never increases, for a
//   negative tint): where 255c for every sum of that interval lies in one stretch between two
//   integers, or in (-1, 1), every one of them gives the same byte. 255c lies within
//   E1 = 255|t|(U/A + 1)2^-22 (plus 2^-148 for subnormal steps) of the line k * sum + b,
//   k = 255t / (2A) and b = 255t / 2 (255t / A and 0 in turbulence mode), and u = fl(fl(s * k)
//   + b), k and b rounded to floats, within E2 = 2^-21(U|k| + |b|) of the line at s. So every
//   such 255c lies within m = |k|W + E1 + E2 of u (in turbulence mode b moves by kW / 2, to
//   the middle of the interval, and m takes |k|W / 2), and where the integer nearest u is 0 or
//   farther than m, the byte is settled; u less that integer is exact. All pixels are tested
//   after the first octave whose m is at most 2^-7 with two or more octaves left, where about
//   one in a hundred stays open at the start period; those then take the octaves left one by
//   one, by noise2D and the loop's own addition, each leaving the list once the test with the
//   margin of the octaves after the new one holds. Their sums stop where they leave, inside the
//   interval, and give the byte the full sum gives.

#ifndef NOISEGEN_FAST_SYNTHESIS_SHARED
#define NOISEGEN_FAST_SYNTHESIS_SHARED

#include <pthread.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "noise.h"
#include "synthesis.h"

namespace noisesynthesis {

// The most float lanes a target can have: SVE's 2048 bits. The column arrays are padded by
// this many entries, so that a block starting at any column can be loaded whole.
constexpr uint32_t maxLanes = 64;

// The octaves of one picture: frequencies 1 to 2^29 at most.
constexpr uint32_t maxOctaveCount = 30;

// The gradients at perm[j] and perm[j + 1]: one 128-bit load.
struct GradientPair {
    float x0;
    float y0;
    float x1;
    float y1;
};

static_assert(sizeof(GradientPair) == 4 * sizeof(float), "no padding");

// j = i + by0 reaches 255 + 255 = 510.
constexpr int32_t gradientPairCount = 2 * latticeSize - 1;

// Columns of one octave are taken a vector's width at a time from the start of each stretch
// inside the noise's domain. Blocks in one lattice cell share their gradients; blocks across
// cells look them up column by column; fewer columns than a vector at the end of a stretch are
// computed as one block, and only their own lanes are added.
enum class BlockKind { oneCell, manyCells, single };

// Columns [begin, end) of one kind; for oneCell, all in lattice cell `cell`.
struct ColumnSegment {
    uint32_t begin;
    uint32_t end;
    BlockKind kind;
    int32_t cell;
};

struct OctaveColumns {
    // Columns outside the domain and the padding keep hashes from 0 to 255, so that a block's
    // look-ups stay inside the table whatever its columns.
    float fraction[imageWidth + maxLanes];
    float fractionMinusOne[imageWidth + maxLanes];
    float ease[imageWidth + maxLanes];
    // perm[bx0] and perm[bx1] of each column: where its corner indices start.
    int32_t hash0[imageWidth + maxLanes];
    int32_t hash1[imageWidth + maxLanes];
    // The same in floats from the start of the pair table, as address offsets: a look-up is
    // then one load of the offset and one of the pair.
    ptrdiff_t pairOffset0[imageWidth + maxLanes];
    ptrdiff_t pairOffset1[imageWidth + maxLanes];
    int32_t cell[imageWidth + maxLanes];
    ColumnSegment segments[imageWidth];
    uint32_t segmentCount;
    // One past the last column inside the domain with a nonzero fraction: in a row whose y
    // fraction is 0, the columns from here on add nothing.
    uint32_t fractionalEnd;
};

// The y side of the rows of one lattice row in one octave that have one y fraction: the
// fraction, the fraction minus 1 and the ease weight; the offset in the sums of the first of
// those rows, and where the offsets of the others begin in OctaveRows::moreRows (they end
// where the next point's begin). Such rows have the same octave value in every column, so it
// is formed once for all of them. Most points have one row, and at low frequencies all.
struct RowPoint {
    float ry0;
    float ry1;
    float sy;
    uint32_t row;
    uint32_t moreBegin;
};

// The rows of one octave that lie in lattice row by0 (modulo the lattice size): they share
// every corner gradient of a column. Their points [begin, fractionalEnd) have a y fraction
// and take every column; the last one, where fractionalEnd < end, has none and takes only
// the blocks that begin before OctaveColumns::fractionalEnd, since the columns from there on
// add nothing to it. So a block knows from its first column how many of the group's points
// it adds to, and the loop over them has no test of its own: WebAssembly engines keep a
// block's column side out of that loop only where every pass runs it.
struct RowGroup {
    uint32_t begin;
    uint32_t fractionalEnd;
    uint32_t end;
    int32_t by0;
};

// One past the last of the columns [.., columnEnd) that adds anything to one of a group's rows.
inline uint32_t groupColumnEnd(const RowGroup& group, const OctaveColumns& columns,
                               uint32_t columnEnd) {
    return group.fractionalEnd > group.begin ? columnEnd : columns.fractionalEnd;
}

// How many of a group's points the block that begins at column x adds to.
inline uint32_t blockPointCount(const RowGroup& group, const OctaveColumns& columns, uint32_t x) {
    return (x < columns.fractionalEnd ? group.end : group.fractionalEnd) - group.begin;
}

// What one octave adds: the value times 1 / freq, in float, or in double where it is tiny.
struct OctaveStep {
    float inverseFrequency;
    double inverseFrequencyDouble;
};

// The image is cut into bands of columns, each computed by one thread from the same read-only
// tables into its own columns of the sums and of the image; no band reads what another
// writes, so the bytes are the same whatever the number of bands. Bands of columns rather
// than rows, because rows of one lattice row share their look-ups: every band has all rows,
// and no look-up is made in two bands.
constexpr uint32_t maxBands = maxSynthesisBands;

// What one band works in.
struct BandScratch {
    OctaveColumns columns;
    // One image row's pixel values (the band's columns of it).
    float values[imageWidth];
};

// The rows inside the domain in one octave as points grouped by lattice row, and one past the
// last where the other rows of the last end; the offsets in the sums of the points' other
// rows, point by point. They depend on the frequency and the period alone, so every band
// reads the same, and they are kept for the next picture of the same period.
struct OctaveRows {
    RowPoint points[imageHeight + 1];
    uint32_t moreRows[imageHeight];
    RowGroup groups[latticeSize];
    uint32_t groupCount;
    // The bits of the reciprocal of the period they were made for, and whether they are made.
    uint64_t inversePeriodBits;
    bool made;
};

struct Scratch {
    GradientPair pairs[gradientPairCount];
    // Octave sums, row after row, as the image's pixels lie. On a cache line's boundary, so
    // that the bands' columns, 16 floats at a time, never share a line.
    alignas(64) float sums[imageWidth * imageHeight];
    // Pixels whose bytes are not settled yet, as offsets in the sums; each band's from the
    // offset of its first column times the image height.
    uint16_t unsettled[imageWidth * imageHeight];
    BandScratch bands[maxBands];
    OctaveRows rows[maxOctaveCount];
};

Scratch scratch;

// The cores a process may use, from what the kernel shows it. Each piece that reads a file
// answers 0 ("no limit seen") when the file is missing or says nothing it understands, so
// that a machine without cgroups, or with a layout not foreseen here, keeps its affinity count.

// The whole of a small file, or "" when it cannot be read.
std::string smallFileText(const std::string& path) {
    std::string text;
    if (FILE* file = fopen(path.c_str(), "r")) {
        char buffer[512];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) {
            text.append(buffer, count);
        }
        fclose(file);
    }
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A decimal number at text, blanks before it skipped; false (and text unmoved) when there is
// none, it is negative or it does not fit.
bool readCount(const char*& text, unsigned long long& value) {
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = strtoull(p, &end, 10);
    if (errno == ERANGE) {
        return false;
    }
    text = end;
    return true;
}

uint32_t lesserLimit(uint32_t a, uint32_t b) {
    if (a == 0) {
        return b;
    }
    return b == 0 || a < b ? a : b;
}

// The quota of one cgroup directory and of each one above it up to the mount root: a quota
// on a parent holds for its children too. v1 names its two values in two files.
uint32_t quotaOnTheWayUp(const std::string& root, std::string path, bool v1) {
    uint32_t cores = 0;
    for (;;) {
        const std::string dir = root + path;
        if (v1) {
            std::string quota = smallFileText(dir + "/cpu.cfs_quota_us");
            std::string period = smallFileText(dir + "/cpu.cfs_period_us");
            cores = lesserLimit(cores, cpuMaxCores((quota + " " + period).c_str()));
        } else {
            cores = lesserLimit(cores, cpuMaxCores(smallFileText(dir + "/cpu.max").c_str()));
        }
        const size_t slash = path.find_last_of('/');
        if (path.empty() || slash == std::string::npos) {
            return cores;
        }
        path.erase(slash);
    }
}

// Whether the comma-separated controller list names "cpu".
bool namesCpuController(const std::string& controllers) {
    size_t begin = 0;
    for (;;) {
        const size_t comma = controllers.find(',', begin);
        const std::string name = controllers.substr(begin, comma - begin);
        if (name == "cpu") {
            return true;
        }
        if (comma == std::string::npos) {
            return false;
        }
        begin = comma + 1;
    }
}

// The CPUs of the affinity mask, in a set as large as the kernel's own: a fixed cpu_set_t
// holds 1024 CPUs, and sched_getaffinity refuses a set smaller than the kernel's mask.
uint32_t affinityCores() {
#if defined(__linux__)
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            break;
        }
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count < 1 ? 1 : static_cast<uint32_t>(count);
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            break;
        }
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<uint32_t>(online < 65536 ? online : 65536);
}

// A few threads started once, with the first image, and kept: each computes one band of every
// image while the calling thread computes band 0, and run returns when all bands are done.
class BandPool {
  public:
    using Work = void (*)(const void* job, uint32_t band, uint32_t bandCount);

    BandPool() = default;
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // At exit the threads are waiting for work: told to stop, they end.
    ~BandPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (uint32_t band = 1; band < bandCount_; ++band) {
            pthread_join(threads_[band], nullptr);
        }
    }

    // On one band the calling thread does it all, with no lock taken.
    void run(Work work, const void* job) {
        std::call_once(started_, [this] { start(); });
        if (bandCount_ == 1) {
            work(job, 0, 1);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            work_ = work;
            job_ = job;
            pending_ = bandCount_ - 1;
            ++generation_;
        }
        wake_.notify_all();
        work(job, 0, bandCount_);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

    uint32_t bandCount() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return startedFlag_ ? bandCount_ : 0;
    }

  private:
    // One band per core the process may use, up to maxBands: more threads than cores would
    // only take turns on them. Where a thread cannot be started, the bands are cut among the
    // threads that were.
    void start() {
        const uint32_t wanted = synthesisBandsFor(allowedCores());
        uint32_t bands = 1;
        for (; bands < wanted; ++bands) {
            starts_[bands] = Start{this, bands};
            if (pthread_create(&threads_[bands], nullptr, serveBand, &starts_[bands]) != 0) {
                break;
            }
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        bandCount_ = bands;
        startedFlag_ = true;
    }

    struct Start {
        BandPool* pool;
        uint32_t band;
    };

    static void* serveBand(void* start) {
        const Start& s = *static_cast<const Start*>(start);
        s.pool->serve(s.band);
        return nullptr;
    }

    void serve(uint32_t band) {
        uint64_t seen = 0;
        for (;;) {
            Work work = nullptr;
            const void* job = nullptr;
            uint32_t bandCount = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                seen = generation_;
                work = work_;
                job = job_;
                bandCount = bandCount_;
            }
            work(job, band, bandCount);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (--pending_ == 0) {
                    done_.notify_one();
                }
            }
        }
    }

    std::once_flag started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    pthread_t threads_[maxBands] = {};
    Start starts_[maxBands] = {};
    uint32_t bandCount_ = 1;
    uint64_t generation_ = 0;
    uint32_t pending_ = 0;
    Work work_ = nullptr;
    const void* job_ = nullptr;
    bool stopping_ = false;
    bool startedFlag_ = false;
};

BandPool bandPool;

void buildGradientPairs() {
    const int32_t* perm = noiseTables.perm;
    const Gradient2* grad2 = noiseTables.grad2;
    for (int32_t j = 0; j < gradientPairCount; ++j) {
        const Gradient2& first = grad2[perm[j]];
        const Gradient2& second = grad2[perm[j + 1]];
        scratch.pairs[j] = GradientPair{first.x, first.y, second.x, second.y};
    }
}

void appendSegment(OctaveColumns& columns, uint32_t begin, uint32_t end, BlockKind kind,
                   int32_t cell) {
    if (columns.segmentCount > 0) {
        ColumnSegment& last = columns.segments[columns.segmentCount - 1];
        if (last.end == begin && last.kind == kind && last.cell == cell &&
            kind != BlockKind::single) {
            last.end = end;
            return;
        }
    }
    columns.segments[columns.segmentCount++] = ColumnSegment{begin, end, kind, cell};
}

// Cuts the columns [begin, end), all inside the domain, into segments of blocks of `lanes`.
void appendStretch(OctaveColumns& columns, uint32_t begin, uint32_t end, uint32_t lanes) {
    uint32_t x = begin;
    for (; x + lanes <= end; x += lanes) {
        const int32_t cell = columns.cell[x];
        bool oneCell = true;
        for (uint32_t i = 1; i < lanes && oneCell; ++i) {
            oneCell = columns.cell[x + i] == cell;
        }
        appendSegment(columns, x, x + lanes, oneCell ? BlockKind::oneCell : BlockKind::manyCells,
                      oneCell ? cell : -1);
    }
    if (x < end) {
        appendSegment(columns, x, end, BlockKind::single, -1);
    }
}

// The columns [columnBegin, columnEnd) of one octave.
void prepareColumns(OctaveColumns& columns, double columnStep, uint32_t lanes, uint32_t columnBegin,
                    uint32_t columnEnd) {
    const int32_t* perm = noiseTables.perm;
    columns.segmentCount = 0;
    columns.fractionalEnd = columnBegin;
    uint32_t stretchBegin = columnBegin;
    bool inStretch = false;
    for (uint32_t x = columnBegin; x < columnEnd; ++x) {
        const float px = sampleColumn(x, columnStep);
        int32_t cell = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(px, cell, fraction)) {
            if (inStretch) {
                appendStretch(columns, stretchBegin, x, lanes);
            }
            inStretch = false;
            continue;
        }
        columns.cell[x] = cell;
        columns.fraction[x] = fraction;
        columns.fractionMinusOne[x] = fraction - 1.0f;
        columns.ease[x] = easeCurve(fraction);
        columns.hash0[x] = perm[cell];
        columns.hash1[x] = perm[(cell + 1) & (latticeSize - 1)];
        columns.pairOffset0[x] = ptrdiff_t{columns.hash0[x]} * 4;
        columns.pairOffset1[x] = ptrdiff_t{columns.hash1[x]} * 4;
        if (fraction != 0.0f) {
            columns.fractionalEnd = x + 1;
        }
        if (!inStretch) {
            stretchBegin = x;
            inStretch = true;
        }
    }
    if (inStretch) {
        appendStretch(columns, stretchBegin, columnEnd, lanes);
    }
}

// The rows inside the domain at this octave as own.points and own.groups: grouped by lattice
// row (a counting sort), and within a group one point for each y fraction, those with a
// fraction in increasing order and then the one without.
void prepareRows(OctaveRows& own, int32_t freq, double inversePeriod) {
    // A row's fraction as its bits less one, unsigned: fractions lie in [0, 1), where the bits
    // of floats grow as they do, and 0 comes last.
    uint32_t keys[imageHeight];
    uint32_t rows[imageHeight];
    int32_t cells[imageHeight];
    uint32_t perCell[latticeSize] = {};
    uint32_t count = 0;
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float py = sampleRow(y, freq, inversePeriod);
        int32_t by0 = 0;
        float fraction = 0.0f;
        if (!latticeCoordinate(py, by0, fraction)) {
            continue;
        }
        uint32_t bits = 0;
        memcpy(&bits, &fraction, sizeof bits);
        keys[count] = bits - 1;
        rows[count] = y;
        cells[count] = by0;
        ++perCell[by0];
        ++count;
    }
    uint32_t start[latticeSize];
    uint32_t next = 0;
    for (int32_t cell = 0; cell < latticeSize; ++cell) {
        start[cell] = next;
        next += perCell[cell];
    }
    uint32_t sortedKeys[imageHeight];
    uint32_t sortedRows[imageHeight];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t to = start[cells[i]]++;
        sortedKeys[to] = keys[i];
        sortedRows[to] = rows[i];
    }
    own.groupCount = 0;
    uint32_t pointCount = 0;
    uint32_t moreCount = 0;
    uint32_t groupBegin = 0;
    for (int32_t cell = 0; cell < latticeSize; ++cell) {
        const uint32_t groupEnd = groupBegin + perCell[cell];
        if (groupBegin == groupEnd) {
            continue;
        }
        // By key within the group: few rows, or rows already in order at low frequencies.
        for (uint32_t i = groupBegin + 1; i < groupEnd; ++i) {
            const uint32_t key = sortedKeys[i];
            const uint32_t row = sortedRows[i];
            uint32_t j = i;
            for (; j > groupBegin && sortedKeys[j - 1] > key; --j) {
                sortedKeys[j] = sortedKeys[j - 1];
                sortedRows[j] = sortedRows[j - 1];
            }
            sortedKeys[j] = key;
            sortedRows[j] = row;
        }
        // With no y fraction, only columns with an x fraction can add anything (groupColumnEnd).
        // Columns past that which share a block with such a column are computed all the same:
        // they add 0.
        RowGroup group{pointCount, pointCount, pointCount, cell};
        for (uint32_t i = groupBegin; i < groupEnd; ++i) {
            const uint32_t offset = sortedRows[i] * imageWidth;
            if (i > groupBegin && sortedKeys[i] == sortedKeys[i - 1]) {
                own.moreRows[moreCount++] = offset;
                continue;
            }
            const uint32_t bits = sortedKeys[i] + 1;
            float fraction = 0.0f;
            memcpy(&fraction, &bits, sizeof fraction);
            own.points[pointCount++] =
                RowPoint{fraction, fraction - 1.0f, easeCurve(fraction), offset, moreCount};
            if (fraction != 0.0f) {
                group.fractionalEnd = pointCount;
            }
        }
        group.end = pointCount;
        own.groups[own.groupCount++] = group;
        groupBegin = groupEnd;
    }
    own.points[pointCount].moreBegin = moreCount;
}

// The rows of every octave up to octaveLimit for the period whose reciprocal is inversePeriod,
// made where those kept from an earlier picture are for another period.
void prepareOctaveRows(int32_t octaveLimit, double inversePeriod) {
    uint64_t bits = 0;
    memcpy(&bits, &inversePeriod, sizeof bits);
    uint32_t octave = 0;
    for (int32_t freq = 1; freq <= octaveLimit; freq *= 2, ++octave) {
        OctaveRows& rows = scratch.rows[octave];
        if (!rows.made || rows.inversePeriodBits != bits) {
            prepareRows(rows, freq, inversePeriod);
            rows.inversePeriodBits = bits;
            rows.made = true;
        }
    }
}

// A channel's float product c * 255 below this magnitude is formed in float vectors (the head
// comment says why).
constexpr float channelLimit = 0x1p22f;

// The pixel values whose channels the vector store forms: |v| below this bound. With every
// |tint| at most the largest t, |v * tint| < bound * t <= 2^14 exactly, so the float product
// c has |c| <= 2^14 (rounding never passes a float), and s = fl(c * 255) <= 255 * 2^14, below
// channelLimit. Where a tint is not a finite number it is 0, and every pixel takes setPixel.
float channelValueBound(const NoiseSettings& settings) {
    const float largest =
        std::max({std::fabs(settings.tintR), std::fabs(settings.tintG), std::fabs(settings.tintB)});
    if (std::isnan(settings.tintR) || std::isnan(settings.tintG) || std::isnan(settings.tintB) ||
        !(largest <= std::numeric_limits<float>::max())) {
        return 0.0f;
    }
    if (largest == 0.0f) {
        return std::numeric_limits<float>::infinity();
    }
    constexpr float productBound = 0x1p14f;
    static_assert(255.0 * productBound < channelLimit, "s stays below the limit");
    float bound = productBound / largest;
    while (static_cast<double>(bound) * largest > productBound) {
        bound = std::nextafter(bound, 0.0f);
    }
    return bound;
}

// One pixel from its value by setPixel itself: each channel the value times its tint in float.
inline void storePixelValue(const NoiseSettings& settings, float v, uint32_t x, uint32_t y,
                            Image& image) {
    image.setPixel(x, y, v * settings.tintR, v * settings.tintG, v * settings.tintB);
}

// The loop's own step: the quotient in double, rounded once into the sum.
inline void addOctaveValue(float& sum, float nv, double inverseFrequency, bool turbulence) {
    double term = static_cast<double>(nv) * inverseFrequency;
    if (turbulence) {
        term = std::fabs(term);
    }
    sum = static_cast<float>(sum + term);
}

// The per-pixel loop's value of one pixel from its octave sum.
struct PixelRule {
    bool marbleMode;
    bool turbulenceMode;
    float amplitudeSum;
    // Marble mode only: x / period of each column, whether its cosine is negative, and the
    // sign the octave sum takes in its phase: +1 where the cosine is negative, -1 elsewhere
    // (angle + (-1 * sum) is angle - sum exactly).
    double angle[imageWidth];
    bool cosineNegative[imageWidth];
    double phaseSign[imageWidth];

    float value(uint32_t x, float octaveSum) const {
        if (marbleMode) {
            const double phase = cosineNegative[x] ? angle[x] + octaveSum : angle[x] - octaveSum;
            return static_cast<float>((std::sin(phase) + 1.0) * 0.5);
        }
        const float v = octaveSum / amplitudeSum;
        return turbulenceMode ? v : (v + 1.0f) * 0.5f;
    }
};

// One channel's test for pixels whose byte the octaves after the one of frequency 2^i can no
// longer change: u = sum * scale + offset[i] lying farther than margin[i] from every integer
// but 0 (the head comment says why).
struct ChannelSettling {
    float scale;
    float offset[maxOctaveCount];
    float margin[maxOctaveCount];
};

// The channels to test (one for each distinct tint; none in marble mode or where the bounds
// are not finite), and the octave after which every pixel is tested and the remaining octaves
// are made for the unsettled pixels alone: -1 for none.
struct ByteSettling {
    uint32_t channelCount;
    ChannelSettling channels[3];
    int32_t checkOctave;
};

// Whether the byte of a pixel whose octave sum is sum after octave i is settled.
inline bool pixelSettled(const ByteSettling& settling, uint32_t octave, float sum) {
    for (uint32_t c = 0; c < settling.channelCount; ++c) {
        const ChannelSettling& channel = settling.channels[c];
        const float u = sum * channel.scale + channel.offset[octave];
        const float nearest = std::rint(u);
        if (!(std::fabs(u - nearest) > channel.margin[octave] || nearest == 0.0f)) {
            return false;
        }
    }
    return true;
}

// The smallest float at or above a non-negative double: infinity past the largest float.
inline float floatAbove(double value) {
    if (!(value <= std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    float f = static_cast<float>(value);
    if (static_cast<double>(f) < value) {
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    }
    return f;
}

// Pixels are tested once every margin is at most this: a pixel stays unsettled where u lies
// within m of an integer, for about 2m of them.
constexpr double settlingMargin = 0x1p-7;

// The settling tests of one picture, from its settings, its pixel rule and the gradient table
// (the head comment gives the bounds and why they hold).
ByteSettling prepareByteSettling(const NoiseSettings& settings, const PixelRule& rule,
                                 uint32_t octaveCount) {
    ByteSettling settling{};
    settling.checkOctave = -1;
    if (rule.marbleMode) {
        return settling;
    }
    double largestGradient = 0.0;
    for (uint32_t i = 0; i < latticeSize; ++i) {
        const Gradient2& g = noiseTables.grad2[i];
        const double size =
            std::fabs(static_cast<double>(g.x)) + std::fabs(static_cast<double>(g.y));
        if (!(size <= std::numeric_limits<float>::max())) {
            return settling;
        }
        largestGradient = std::max(largestGradient, size);
    }
    const double valueBound = largestGradient * (1.0 + 0x1p-16);
    const double sumBound = 2.0 * valueBound * (1.0 + 0x1p-16) + 0x1p-140;
    const double addError = 0x1p-23 * sumBound + 0x1p-149;
    // How far the octaves after octave i can move a sum (W).
    double reach[maxOctaveCount] = {};
    double tail = 0.0;
    for (uint32_t i = octaveCount; i-- > 0;) {
        reach[i] = valueBound * tail + (octaveCount - 1 - i) * addError;
        tail += std::ldexp(1.0, -static_cast<int>(i));
    }
    const double amplitude = rule.amplitudeSum;
    const float tints[3] = {settings.tintR, settings.tintG, settings.tintB};
    for (const float& tint : tints) {
        if (!(std::fabs(tint) <= std::numeric_limits<float>::max())) {
            settling.channelCount = 0;
            return settling;
        }
        const double t = tint;
        const double scale =
            rule.turbulenceMode ? 255.0 * t / amplitude : 255.0 * t / (2.0 * amplitude);
        if (std::find(tints, &tint, tint) != &tint) {
            continue;  // the same test as an earlier channel's
        }
        const double offset = rule.turbulenceMode ? 0.0 : 255.0 * t / 2.0;
        // No test where u could pass 2^22: below that its distance to an integer is exact.
        if (!(std::fabs(scale) * sumBound + std::fabs(offset) <= 0x1p22)) {
            settling.channelCount = 0;
            return settling;
        }
        ChannelSettling& channel = settling.channels[settling.channelCount++];
        channel.scale = static_cast<float>(scale);
        const double pipelineError = 255.0 * std::fabs(t) * (sumBound / amplitude + 1.0) * 0x1p-22 +
                                     255.0 * (1.0 + std::fabs(t)) * 0x1p-148;
        for (uint32_t i = 0; i < octaveCount; ++i) {
            const double shifted = rule.turbulenceMode ? offset + scale * reach[i] / 2.0 : offset;
            const double width = rule.turbulenceMode ? reach[i] / 2.0 : reach[i];
            const double formError =
                0x1p-21 * (sumBound * std::fabs(scale) * (1.0 + 0x1p-20) + std::fabs(shifted));
            channel.offset[i] = static_cast<float>(shifted);
            channel.margin[i] = floatAbove(
                (std::fabs(scale) * width + pipelineError + formError) * (1.0 + 0x1p-40));
        }
    }
    // Tested where at least two octaves remain and the margins are small enough that few pixels
    // stay unsettled.
    for (uint32_t i = 0; i + 2 < octaveCount; ++i) {
        bool small = true;
        for (uint32_t c = 0; c < settling.channelCount; ++c) {
            small = small && settling.channels[c].margin[i] <= settlingMargin;
        }
        if (small) {
            settling.checkOctave = static_cast<int32_t>(i);
            break;
        }
    }
    return settling;
}

// One image to make: what every band reads.
struct SynthesisJob {
    const NoiseSettings* settings;
    Image* image;
    int32_t octaveLimit;
    double inversePeriod;
    PixelRule rule;
    ByteSettling settling;
};

SynthesisJob synthesisJob;

// The octaves from octave first on for the pixels at the offsets pixels[0 .. count) alone, by the
// per-pixel loop's own steps; a pixel leaves the list once its byte is settled.
void addOctavesToPixels(const SynthesisJob& job, uint16_t* pixels, uint32_t count, uint32_t first) {
    const bool turbulence = job.settings->turbulenceMode;
    uint32_t octave = first;
    for (int32_t freq = int32_t{1} << first; freq <= job.octaveLimit && count > 0;
         freq *= 2, ++octave) {
        const double columnStep = freq * job.inversePeriod;
        const double inverseFrequency = 1.0 / static_cast<double>(freq);
        uint32_t kept = 0;
        for (uint32_t n = 0; n < count; ++n) {
            const uint32_t offset = pixels[n];
            const uint32_t x = offset % imageWidth;
            const uint32_t y = offset / imageWidth;
            const double nv =
                noise2D(sampleColumn(x, columnStep), sampleRow(y, freq, job.inversePeriod));
            float& sum = scratch.sums[offset];
            addOctaveValue(sum, static_cast<float>(nv), inverseFrequency, turbulence);
            if (!pixelSettled(job.settling, octave, sum)) {
                pixels[kept++] = static_cast<uint16_t>(offset);
            }
        }
        count = kept;
    }
}

}  // namespace noisesynthesis

uint32_t cpuMaxCores(const char* cpuMax) {
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const char* p = cpuMax;
    if (!noisesynthesis::readCount(p, quota) || !noisesynthesis::readCount(p, period) ||
        period == 0) {
        return 0;
    }
    while (noisesynthesis::isBlank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        return 0;
    }
    const unsigned long long cores = quota / period + (quota % period != 0 ? 1 : 0);
    if (cores == 0) {
        return 1;
    }
    return cores < 65536 ? static_cast<uint32_t>(cores) : 65536;
}

uint32_t cgroupQuotaCores(const std::string& selfCgroup, const std::string& mountRoot) {
    uint32_t cores = 0;
    size_t begin = 0;
    while (begin < selfCgroup.size()) {
        size_t end = selfCgroup.find('\n', begin);
        if (end == std::string::npos) {
            end = selfCgroup.size();
        }
        const std::string line = selfCgroup.substr(begin, end - begin);
        begin = end + 1;
        // "id:controllers:path"; the path itself may hold colons.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos || line.size() <= second + 1 || line[second + 1] != '/') {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/") {
            path.clear();
        }
        if (id == "0" && controllers.empty()) {
            cores = noisesynthesis::lesserLimit(
                cores, noisesynthesis::quotaOnTheWayUp(mountRoot, path, false));
        } else if (noisesynthesis::namesCpuController(controllers)) {
            cores = noisesynthesis::lesserLimit(
                cores, noisesynthesis::quotaOnTheWayUp(mountRoot + "/" + controllers, path, true));
        }
    }
    return cores;
}

uint32_t coresWithinQuota(uint32_t affinityCores, uint32_t quotaCores) {
    const uint32_t cores =
        quotaCores != 0 && quotaCores < affinityCores ? quotaCores : affinityCores;
    return cores < 1 ? 1 : cores;
}

uint32_t allowedCores() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    return coresWithinQuota(
        noisesynthesis::affinityCores(),
        cgroupQuotaCores(noisesynthesis::smallFileText("/proc/self/cgroup"), "/sys/fs/cgroup"));
#endif
}

uint32_t synthesisBandsFor(uint32_t cores) {
    if (cores < 1) {
        return 1;
    }
    return cores < maxSynthesisBands ? cores : maxSynthesisBands;
}

uint32_t synthesisBandCount() {
    return noisesynthesis::bandPool.bandCount();
}

#endif  // NOISEGEN_FAST_SYNTHESIS_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_synthesis.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Included after foreach_target.h, once per target.
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using FloatVector = hn::VFromD<FloatTag>;
using IndexTag = hn::RebindToSigned<FloatTag>;

// Targets whose vectors are whole 128-bit blocks of known count build a block's gradients from
// one 128-bit load per column and a transpose within each block; the others (one lane, or
// vectors of a length known only at run time) gather them component by component.
#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
#define NOISEGEN_PAIR_TRANSPOSE 0
#else
#define NOISEGEN_PAIR_TRANSPOSE 1
#endif

// Vectors of doubles for the bytes and the marble bands: not on the one-lane target, nor on
// WebAssembly, whose Highway (1.0.3) lacks some of their operations; those targets take the
// scalar code, which gives the same bytes.
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_WASM || HWY_TARGET == HWY_WASM_EMU256
#define NOISEGEN_DOUBLE_VECTORS 0
#else
#define NOISEGEN_DOUBLE_VECTORS 1
#endif

// Whether no lane of v is tiny, 0 < |v| <= 2^-63. That takes in every value below 2^-97,
// whose quotient by a frequency up to 2^29 may be no normal float, and more, so that the test
// is formed by shifts from v's bits with no constant but all ones: WebAssembly engines load
// the constants of a comparison anew in every pass of the row loop. x, the bits shifted left
// once, drops the sign and keeps the order of magnitudes; tiny is 0 < x <= 2^30, where x - 1
// has its top two bits clear and so (x - 1) | ((x - 1) << 1) its top bit. NaNs and
// infinities are not tiny.
HWY_INLINE bool noTinyLane(FloatVector v) {
    const hn::RebindToUnsigned<FloatTag> du;
    const IndexTag di;
    const auto below = hn::Add(hn::ShiftLeft<1>(hn::BitCast(du, v)), hn::Set(du, ~0u));
    const auto top = hn::BitCast(di, hn::Or(below, hn::ShiftLeft<1>(below)));
#if HWY_TARGET == HWY_WASM
    // One movmskps in V8, where Highway 1.0.3's AllTrue takes four instructions.
    return wasm_i32x4_bitmask(top.raw) == 0xF;
#else
    return hn::AllTrue(di, hn::Lt(top, hn::Zero(di)));
#endif
}

// noise2D's blend of the four corner contributions of each lane's cell from the column side,
// which rows of one lattice row (the same by0) share (sx; x00 ... x11, the products rx0 * g00.x,
// rx1 * g10.x, rx0 * g01.x and rx1 * g11.x; y00 ... y11, the y components of the same
// gradients), and the row's own side: the operations of noise2D on the same operands in the
// same order. Vectors are passed one by one, since SVE's cannot be members of a struct.
HWY_INLINE FloatVector cornerBlend(FloatVector sx, FloatVector x00, FloatVector x10,
                                   FloatVector x01, FloatVector x11, FloatVector y00,
                                   FloatVector y10, FloatVector y01, FloatVector y11,
                                   FloatVector ry0, FloatVector ry1, FloatVector sy) {
    const FloatVector u = hn::Add(x00, hn::Mul(ry0, y00));
    const FloatVector v = hn::Add(x10, hn::Mul(ry0, y10));
    const FloatVector a = hn::Add(u, hn::Mul(sx, hn::Sub(v, u)));
    const FloatVector u1 = hn::Add(x01, hn::Mul(ry1, y01));
    const FloatVector v1 = hn::Add(x11, hn::Mul(ry1, y11));
    const FloatVector b = hn::Add(u1, hn::Mul(sx, hn::Sub(v1, u1)));
    return hn::Add(a, hn::Mul(sy, hn::Sub(b, a)));
}

// The sums of one block's columns in the row at offset row from blockSums and in those at
// the offsets [more, moreEnd) plus nv / freq (its magnitude in turbulence mode), rounded as
// the loop rounds: in float when no lane is tiny, lane by lane in double otherwise.
// noisegen's unit gradients are not known to give tiny values; the tests make them with tables
// of tiny gradients, where the float sum alone changes bytes of turbulence mode.
template <bool turbulence>
HWY_INLINE void addToSums(float* blockSums, uint32_t row, const uint32_t* more,
                          const uint32_t* moreEnd, FloatVector nv, const OctaveStep& step,
                          size_t count) {
    const FloatTag d;
    if (count == hn::Lanes(d) && noTinyLane(nv)) {
        const FloatVector value = turbulence ? hn::Abs(nv) : nv;
        const FloatVector term = hn::Mul(value, hn::Set(d, step.inverseFrequency));
        float* const sums = blockSums + row;
        hn::StoreU(hn::Add(hn::LoadU(d, sums), term), d, sums);
        for (; more != moreEnd; ++more) {
            float* const moreSums = blockSums + *more;
            hn::StoreU(hn::Add(hn::LoadU(d, moreSums), term), d, moreSums);
        }
        return;
    }
    HWY_ALIGN float lanes[maxLanes];
    hn::Store(nv, d, lanes);
    for (;;) {
        float* const sums = blockSums + row;
        for (size_t i = 0; i < count; ++i) {
            addOctaveValue(sums[i], lanes[i], step.inverseFrequencyDouble, turbulence);
        }
        if (more == moreEnd) {
            return;
        }
        row = *more++;
    }
}

// One block of columns starting at x, count of them, for pointCount points of one lattice row:
// the column side once (rx0, rx1 and sx the lanes' fractions and ease weight, leftX0 ... the
// gradients of the corners (bx0, by0) and (bx0, by1) on the left, (bx1, by0) and (bx1, by1)
// on the right), then each point's side, and its value added to the sums of its rows.
template <bool turbulence>
HWY_INLINE void addBlockToRows(FloatVector rx0, FloatVector rx1, FloatVector sx, FloatVector leftX0,
                               FloatVector leftY0, FloatVector leftX1, FloatVector leftY1,
                               FloatVector rightX0, FloatVector rightY0, FloatVector rightX1,
                               FloatVector rightY1, uint32_t x, size_t count, const RowPoint* points,
                               uint32_t pointCount, const uint32_t* moreRows,
                               const OctaveStep& step) {
    const FloatTag d;
    const FloatVector x00 = hn::Mul(rx0, leftX0);
    const FloatVector x10 = hn::Mul(rx1, rightX0);
    const FloatVector x01 = hn::Mul(rx0, leftX1);
    const FloatVector x11 = hn::Mul(rx1, rightX1);
    float* const blockSums = scratch.sums + x;
    for (const RowPoint* point = points; point != points + pointCount; ++point) {
        const FloatVector nv =
            cornerBlend(sx, x00, x10, x01, x11, leftY0, rightY0, leftY1, rightY1,
                        hn::Set(d, point->ry0), hn::Set(d, point->ry1), hn::Set(d, point->sy));
        addToSums<turbulence>(blockSums, point->row, moreRows + point->moreBegin,
                              moreRows + point[1].moreBegin, nv, step, count);
    }
}

// Columns [begin, end) of one cell, a whole number of blocks: the columns share their hashes,
// so the four gradients are the same for every column.
template <bool turbulence>
HWY_INLINE void addOneCellBlocks(const OctaveColumns& columns, uint32_t begin, uint32_t end,
                                 const RowGroup& group, const OctaveRows& rows,
                                 const OctaveStep& step) {
    const FloatTag d;
    const size_t lanes = hn::Lanes(d);
    const GradientPair& left = scratch.pairs[columns.hash0[begin] + group.by0];
    const GradientPair& right = scratch.pairs[columns.hash1[begin] + group.by0];
    const FloatVector leftX0 = hn::Set(d, left.x0);
    const FloatVector leftY0 = hn::Set(d, left.y0);
    const FloatVector leftX1 = hn::Set(d, left.x1);
    const FloatVector leftY1 = hn::Set(d, left.y1);
    const FloatVector rightX0 = hn::Set(d, right.x0);
    const FloatVector rightY0 = hn::Set(d, right.y0);
    const FloatVector rightX1 = hn::Set(d, right.x1);
    const FloatVector rightY1 = hn::Set(d, right.y1);
    for (uint32_t x = begin; x < end; x += lanes) {
        addBlockToRows<turbulence>(
            hn::LoadU(d, columns.fraction + x), hn::LoadU(d, columns.fractionMinusOne + x),
            hn::LoadU(d, columns.ease + x), leftX0, leftY0, leftX1, leftY1, rightX0, rightY0,
            rightX1, rightY1, x, lanes, rows.points + group.begin,
            blockPointCount(group, columns, x), rows.moreRows, step);
    }
}

#if NOISEGEN_PAIR_TRANSPOSE

// The pairs at offset[i] from base of the lanes i as 128-bit blocks: block b of the result
// holds the pair of lane 4b + k, so that a 4 x 4 transpose within each block puts every
// component in lane order.
template <class D>
HWY_INLINE hn::VFromD<D> loadPairBlocks(D d, const float* base, const ptrdiff_t* offset,
                                        uint32_t k) {
    if constexpr (hn::MaxLanes(d) <= 4) {
        return hn::LoadU(d, base + offset[k]);
    } else {
        const hn::Half<D> dh;
        constexpr uint32_t halfLanes = static_cast<uint32_t>(hn::MaxLanes(d) / 2);
        return hn::Combine(d, loadPairBlocks(dh, base, offset + halfLanes, k),
                           loadPairBlocks(dh, base, offset, k));
    }
}

// The four components of the pairs at offset[i] from base (the pair of index by0) in lane
// order.
HWY_INLINE void loadPairs(const float* base, const ptrdiff_t* offset, FloatVector& x0,
                          FloatVector& y0, FloatVector& x1, FloatVector& y1) {
    const FloatTag d;
    const hn::RepartitionToWide<FloatTag> dw;
    const FloatVector r0 = loadPairBlocks(d, base, offset, 0);
    const FloatVector r1 = loadPairBlocks(d, base, offset, 1);
    const FloatVector r2 = loadPairBlocks(d, base, offset, 2);
    const FloatVector r3 = loadPairBlocks(d, base, offset, 3);
    // Per block: (x0 y0 x1 y1) of lanes 0..3 into x0 of lanes 0..3, and so on.
    const auto first01 = hn::BitCast(dw, hn::InterleaveLower(d, r0, r1));
    const auto first23 = hn::BitCast(dw, hn::InterleaveLower(d, r2, r3));
    const auto second01 = hn::BitCast(dw, hn::InterleaveUpper(d, r0, r1));
    const auto second23 = hn::BitCast(dw, hn::InterleaveUpper(d, r2, r3));
    x0 = hn::BitCast(d, hn::InterleaveLower(dw, first01, first23));
    y0 = hn::BitCast(d, hn::InterleaveUpper(dw, first01, first23));
    x1 = hn::BitCast(d, hn::InterleaveLower(dw, second01, second23));
    y1 = hn::BitCast(d, hn::InterleaveUpper(dw, second01, second23));
}

#endif

// The block of count columns from x in any cells, each column's gradients looked up by its
// own index.
template <bool turbulence>
HWY_INLINE void addManyCellBlock(const OctaveColumns& columns, uint32_t x, size_t count,
                                 const RowGroup& group, const OctaveRows& rows,
                                 const OctaveStep& step) {
    const FloatTag d;
    FloatVector leftX0, leftY0, leftX1, leftY1, rightX0, rightY0, rightX1, rightY1;
#if NOISEGEN_PAIR_TRANSPOSE
    const float* base = &scratch.pairs[group.by0].x0;
    loadPairs(base, columns.pairOffset0 + x, leftX0, leftY0, leftX1, leftY1);
    loadPairs(base, columns.pairOffset1 + x, rightX0, rightY0, rightX1, rightY1);
#else
    const IndexTag di;
    const auto by0Lanes = hn::Set(di, group.by0);
    const auto leftIndex = hn::Add(hn::LoadU(di, columns.hash0 + x), by0Lanes);
    const auto rightIndex = hn::Add(hn::LoadU(di, columns.hash1 + x), by0Lanes);
    const float* base = &scratch.pairs[0].x0;
    const auto left4 = hn::ShiftLeft<2>(leftIndex);
    const auto right4 = hn::ShiftLeft<2>(rightIndex);
    leftX0 = hn::GatherIndex(d, base, left4);
    leftY0 = hn::GatherIndex(d, base + 1, left4);
    leftX1 = hn::GatherIndex(d, base + 2, left4);
    leftY1 = hn::GatherIndex(d, base + 3, left4);
    rightX0 = hn::GatherIndex(d, base, right4);
    rightY0 = hn::GatherIndex(d, base + 1, right4);
    rightX1 = hn::GatherIndex(d, base + 2, right4);
    rightY1 = hn::GatherIndex(d, base + 3, right4);
#endif
    addBlockToRows<turbulence>(
        hn::LoadU(d, columns.fraction + x), hn::LoadU(d, columns.fractionMinusOne + x),
        hn::LoadU(d, columns.ease + x), leftX0, leftY0, leftX1, leftY1, rightX0, rightY0,
        rightX1, rightY1, x, count, rows.points + group.begin, blockPointCount(group, columns, x),
        rows.moreRows, step);
}

// Columns [begin, end) in any cells: whole blocks, then the last one, which may be shorter than
// a vector. Apart, each block's count is known where it is inlined.
template <bool turbulence>
HWY_INLINE void addManyCellBlocks(const OctaveColumns& columns, uint32_t begin, uint32_t end,
                                  const RowGroup& group, const OctaveRows& rows,
                                  const OctaveStep& step) {
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(FloatTag()));
    uint32_t x = begin;
    for (; end - x >= lanes; x += lanes) {
        addManyCellBlock<turbulence>(columns, x, lanes, group, rows, step);
    }
    if (x < end) {
        addManyCellBlock<turbulence>(columns, x, end - x, group, rows, step);
    }
}

// This octave's values added to the sums of columns [columnBegin, columnEnd) in every row, one
// lattice row at a time: the rows come sorted by by0, and each column block's gradients and
// column side are formed once for all rows that share it.
template <bool turbulence>
void addOctaveToColumns(int32_t freq, double inversePeriod, const OctaveRows& rows,
                        BandScratch& own, uint32_t columnBegin, uint32_t columnEnd) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    OctaveColumns& columns = own.columns;
    prepareColumns(columns, freq * inversePeriod, lanes, columnBegin, columnEnd);
    if (columns.segmentCount == 0) {
        return;
    }
    const double inverseFrequency = 1.0 / freq;
    const OctaveStep step{static_cast<float>(inverseFrequency), inverseFrequency};
    for (uint32_t g = 0; g < rows.groupCount; ++g) {
        const RowGroup& group = rows.groups[g];
        const uint32_t addingEnd = groupColumnEnd(group, columns, columnEnd);
        for (uint32_t s = 0; s < columns.segmentCount && columns.segments[s].begin < addingEnd;
             ++s) {
            const ColumnSegment& segment = columns.segments[s];
            uint32_t end = segment.end;
            // Blocks that begin at or after the group's addingEnd add nothing.
            if (segment.kind != BlockKind::single && end > addingEnd) {
                end = segment.begin + (addingEnd - segment.begin + lanes - 1) / lanes * lanes;
            }
            if (segment.kind == BlockKind::oneCell) {
                addOneCellBlocks<turbulence>(columns, segment.begin, end, group, rows, step);
            } else {
                addManyCellBlocks<turbulence>(columns, segment.begin, end, group, rows, step);
            }
        }
    }
}

#if HWY_TARGET != HWY_SCALAR

// The offset that puts a truncated product's low byte into a float's low bits (the head
// comment says why).
constexpr float lowByteOffset = 0x1.8p23f;

// The truncation of c * 255 from s = fl(c * 255) and t = trunc(s) in lanes where s is a
// nonzero integer, from the exact error e = c * 255 - s: one nearer zero where e points that
// way; t elsewhere, where it is already the truncation.
HWY_INLINE FloatVector exactChannelTruncation(FloatVector c, FloatVector s, FloatVector t) {
    const FloatTag d;
    const FloatVector c256 = hn::Mul(c, hn::Set(d, 256.0f));
    const FloatVector e = hn::Sub(hn::Neg(c), hn::Sub(hn::Sub(c256, c), c256));
    const FloatVector zero = hn::Zero(d);
    const FloatVector one = hn::Set(d, 1.0f);
    const auto integral = hn::Eq(t, s);
    const auto down = hn::And(integral, hn::And(hn::Gt(s, zero), hn::Lt(e, zero)));
    const auto up = hn::And(integral, hn::And(hn::Lt(s, zero), hn::Gt(e, zero)));
    return hn::Add(hn::Sub(t, hn::IfThenElseZero(down, one)), hn::IfThenElseZero(up, one));
}

// A block's bytes, red, green and blue of each lane in 0..255, stored as three bytes a pixel
// at out, where room bytes belong to this row's columns. With four lanes, the three bytes go
// into one 32-bit lane and one byte shuffle packs them: its 16 bytes are stored whole where
// the 4 past the block's 12 are still the row's (the next block writes them again).
HWY_INLINE void storePixelBytes(hn::VFromD<IndexTag> red, hn::VFromD<IndexTag> green,
                                hn::VFromD<IndexTag> blue, unsigned char* out, uint32_t room) {
    const IndexTag di;
    if constexpr (hn::MaxLanes(di) == 4) {
        const hn::Repartition<uint8_t, IndexTag> d8;
#if HWY_TARGET == HWY_WASM
        // Two narrowings put the channels' bytes side by side (red 0..3, green 0..3, blue
        // 0..3 twice), a constant shuffle in pixel order: one instruction each in V8, where
        // Highway 1.0.3 looks bytes up one at a time through memory. The last four are any.
        const v128_t redGreen = wasm_u16x8_narrow_i32x4(red.raw, green.raw);
        const v128_t blueBlue = wasm_u16x8_narrow_i32x4(blue.raw, blue.raw);
        const v128_t grouped = wasm_u8x16_narrow_i16x8(redGreen, blueBlue);
        const hn::VFromD<decltype(d8)> bytes{wasm_i8x16_shuffle(
            grouped, grouped, 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 0, 0, 0, 0)};
#else
        const auto words = hn::Or(red, hn::Or(hn::ShiftLeft<8>(green), hn::ShiftLeft<16>(blue)));
        alignas(16) static constexpr uint8_t packed[16] = {0,  1,  2,  4,  5,    6,    8,    9,
                                                           10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
        const auto bytes = hn::TableLookupBytesOr0(hn::BitCast(d8, words), hn::Load(d8, packed));
#endif
        if (room >= 16) {
            hn::StoreU(bytes, d8, out);
        } else {
            alignas(16) uint8_t whole[16];
            hn::Store(bytes, d8, whole);
            memcpy(out, whole, 12);
        }
    } else {
        const hn::Rebind<uint8_t, IndexTag> d8;
        hn::StoreInterleaved3(hn::DemoteTo(d8, red), hn::DemoteTo(d8, green),
                              hn::DemoteTo(d8, blue), d8, out);
    }
}

// Whether every lane of m is set: one movmskps in V8, where Highway 1.0.3's AllTrue takes
// four instructions on WebAssembly.
HWY_INLINE bool allLanes(hn::Mask<FloatTag> m) {
#if HWY_TARGET == HWY_WASM
    return wasm_i32x4_bitmask(hn::VecFromMask(FloatTag(), m).raw) == 0xF;
#else
    return hn::AllTrue(FloatTag(), m);
#endif
}

// A block's bytes from the truncated products of its channels, each at most 2^22 in magnitude.
HWY_INLINE void storeTruncatedBlock(FloatVector tr, FloatVector tg, FloatVector tb,
                                    unsigned char* out, uint32_t room) {
    const FloatTag d;
    const IndexTag di;
    const FloatVector offset = hn::Set(d, lowByteOffset);
    const auto low = hn::Set(di, 0xFF);
    storePixelBytes(hn::And(hn::BitCast(di, hn::Add(tr, offset)), low),
                    hn::And(hn::BitCast(di, hn::Add(tg, offset)), low),
                    hn::And(hn::BitCast(di, hn::Add(tb, offset)), low), out, room);
}

// Lanes where s = fl(c * 255) is no nonzero integer (t is its truncation): there t is the
// byte rule's truncation.
HWY_INLINE hn::Mask<FloatTag> truncationHolds(FloatVector s, FloatVector t) {
    return hn::Or(hn::Ne(t, s), hn::Eq(s, hn::Zero(FloatTag())));
}

// One block of pixel values v at out (room bytes of the row from there) in the float form
// alone, with no test; the lanes where that form is the byte rule's come back set: |v| below
// bound (channelValueBound), and no channel product a nonzero integer.
HWY_INLINE hn::Mask<FloatTag> storeFloatFormBlock(FloatVector v, FloatVector tintR,
                                                  FloatVector tintG, FloatVector tintB,
                                                  FloatVector bound, unsigned char* out,
                                                  uint32_t room) {
    const FloatTag d;
    const FloatVector f255 = hn::Set(d, 255.0f);
    const FloatVector sr = hn::Mul(hn::Mul(v, tintR), f255);
    const FloatVector sg = hn::Mul(hn::Mul(v, tintG), f255);
    const FloatVector sb = hn::Mul(hn::Mul(v, tintB), f255);
    const FloatVector tr = hn::Trunc(sr);
    const FloatVector tg = hn::Trunc(sg);
    const FloatVector tb = hn::Trunc(sb);
    storeTruncatedBlock(tr, tg, tb, out, room);
    return hn::And(hn::And(hn::Lt(hn::Abs(v), bound), truncationHolds(sr, tr)),
                   hn::And(truncationHolds(sg, tg), truncationHolds(sb, tb)));
}

// One block of pixel values v of columns x.. of row y, with every lane as the byte rule has it:
// the float form where it holds, the exact truncation where a product is a nonzero integer,
// and setPixel for blocks with a value at or past bound.
HWY_INLINE void storePixelBlock(const NoiseSettings& settings, FloatVector v, FloatVector tintR,
                                FloatVector tintG, FloatVector tintB, FloatVector bound,
                                uint32_t x, uint32_t y, uint32_t room, Image& image) {
    const FloatTag d;
    if (!allLanes(hn::Lt(hn::Abs(v), bound))) {
        HWY_ALIGN float lanes[maxLanes];
        hn::Store(v, d, lanes);
        for (size_t i = 0; i < hn::Lanes(d); ++i) {
            storePixelValue(settings, lanes[i], x + static_cast<uint32_t>(i), y, image);
        }
        return;
    }
    const FloatVector f255 = hn::Set(d, 255.0f);
    const FloatVector cr = hn::Mul(v, tintR);
    const FloatVector cg = hn::Mul(v, tintG);
    const FloatVector cb = hn::Mul(v, tintB);
    const FloatVector sr = hn::Mul(cr, f255);
    const FloatVector sg = hn::Mul(cg, f255);
    const FloatVector sb = hn::Mul(cb, f255);
    storeTruncatedBlock(exactChannelTruncation(cr, sr, hn::Trunc(sr)),
                        exactChannelTruncation(cg, sg, hn::Trunc(sg)),
                        exactChannelTruncation(cb, sb, hn::Trunc(sb)),
                        image.pixels + (static_cast<size_t>(y) * image.width + x) * 3, room);
}

// The blocks of columns [columnBegin, columnEnd) of row y from their pixel values, valuesAt(x)
// those of the block at x, with the settings' channelValueBound; one past the last block's
// columns comes back. First every block in the float form alone, which holds for nearly all;
// where it does not hold for some lane, the row once more block by block as the rule has it.
template <class ValuesAt>
HWY_INLINE uint32_t storeRowBlocks(const ValuesAt& valuesAt, const NoiseSettings& settings,
                                   float valueBound, uint32_t columnBegin, uint32_t columnEnd,
                                   uint32_t y, Image& image) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    const uint32_t blocksEnd = columnBegin + (columnEnd - columnBegin) / lanes * lanes;
    const FloatVector tintR = hn::Set(d, settings.tintR);
    const FloatVector tintG = hn::Set(d, settings.tintG);
    const FloatVector tintB = hn::Set(d, settings.tintB);
    const FloatVector bound = hn::Set(d, valueBound);
    unsigned char* const row = image.pixels + static_cast<size_t>(y) * image.width * 3;
    auto holds = hn::MaskFromVec(hn::BitCast(d, hn::Set(IndexTag(), -1)));
    if (settings.tintR == settings.tintG && settings.tintG == settings.tintB) {
        // One tint, or tints that differ in the sign of 0 alone: the three channels are one
        // channel's work (only a zero's sign can differ, and it truncates to the same byte).
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            holds = hn::And(holds, storeFloatFormBlock(valuesAt(x), tintR, tintR, tintR, bound,
                                                       row + x * 3, (columnEnd - x) * 3));
        }
    } else {
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            holds = hn::And(holds, storeFloatFormBlock(valuesAt(x), tintR, tintG, tintB, bound,
                                                       row + x * 3, (columnEnd - x) * 3));
        }
    }
    if (!allLanes(holds)) {
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            storePixelBlock(settings, valuesAt(x), tintR, tintG, tintB, bound, x, y,
                            (columnEnd - x) * 3, image);
        }
    }
    return blocksEnd;
}

// A row's pixel values a block at a time, from the values themselves.
struct StoredValues {
    const float* values;

    HWY_INLINE FloatVector operator()(uint32_t x) const {
        return hn::LoadU(FloatTag(), values + x);
    }
};

// The same straight from the octave sums, outside marble mode.
template <bool turbulence>
struct SummedValues {
    const float* sums;
    float amplitudeSum;

    HWY_INLINE FloatVector operator()(uint32_t x) const {
        const FloatTag d;
        const FloatVector v = hn::Div(hn::LoadU(d, sums + x), hn::Set(d, amplitudeSum));
        return turbulence ? v : hn::Mul(hn::Add(v, hn::Set(d, 1.0f)), hn::Set(d, 0.5f));
    }
};

#endif

// Columns [columnBegin, columnEnd) of one image row from their pixel values: each channel the
// value times its tint in float, then times 255 in double and truncated.
void storeRow(const NoiseSettings& settings, const float* values, uint32_t y, uint32_t columnBegin,
              uint32_t columnEnd, Image& image) {
    uint32_t x = columnBegin;
#if HWY_TARGET != HWY_SCALAR
    x = storeRowBlocks(StoredValues{values}, settings, channelValueBound(settings), columnBegin,
                       columnEnd, y, image);
#endif
    for (; x < columnEnd; ++x) {
        storePixelValue(settings, values[x], x, y, image);
    }
}

#if NOISEGEN_DOUBLE_VECTORS

using PhaseTag = hn::ScalableTag<double>;
using PhaseVector = hn::VFromD<PhaseTag>;
using PhaseFloatTag = hn::Rebind<float, PhaseTag>;

// The marble phases this sine takes: |phase| <= 64, so that k below stays under 41.
constexpr double sinePhaseLimit = 64.0;
// Its distance from the library's sin, with room to spare (see sineNear).
constexpr double sineMargin = 0x1p-40;

// sin(phase) for |phase| <= sinePhaseLimit, within 1e-14 of the true sine. phase = k pi/2 + r
// with k the nearest integer to phase * 2/pi, so |r| <= pi/4 and a little. pi/2 is split into
// c1, its first 33 bits, and c2, the rest rounded: k * c1 is exact (k has at most 6 bits), and
// phase - k * c1 too (the two lie within a factor of 2 of each other, or k is 0); k * c2 and
// the last subtraction round by less than 1e-16, and c1 + c2 misses pi/2 by 1e-26 times k.
// sin r and cos r are their Taylor series up to r^15 and r^16: the terms left out are below
// 1e-16 for |r| <= 0.8, and the 20-odd roundings of the series below 4e-15.
HWY_INLINE PhaseVector sineNear(PhaseVector phase) {
    const PhaseTag dd;
    const PhaseVector k = hn::Round(hn::Mul(phase, hn::Set(dd, 0x1.45f306dc9c883p-1)));
    const PhaseVector r = hn::Sub(hn::Sub(phase, hn::Mul(k, hn::Set(dd, 0x1.921fb544p+0))),
                                  hn::Mul(k, hn::Set(dd, 0x1.0b4611a626331p-34)));
    const PhaseVector r2 = hn::Mul(r, r);
    PhaseVector sine = hn::Set(dd, -1.0 / 1307674368000.0);
    for (const double c : {1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0,
                           1.0 / 120.0, -1.0 / 6.0}) {
        sine = hn::Add(hn::Set(dd, c), hn::Mul(r2, sine));
    }
    sine = hn::Add(r, hn::Mul(hn::Mul(r, r2), sine));
    PhaseVector cosine = hn::Set(dd, 1.0 / 20922789888000.0);
    for (const double c : {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0,
                           -1.0 / 720.0, 1.0 / 24.0, -1.0 / 2.0, 1.0}) {
        cosine = hn::Add(hn::Set(dd, c), hn::Mul(r2, cosine));
    }
    // The quarter turn k modulo 4, exactly: sin, cos, -sin, -cos of r.
    const PhaseVector quarter =
        hn::Sub(k, hn::Mul(hn::Set(dd, 4.0), hn::Floor(hn::Mul(k, hn::Set(dd, 0.25)))));
    const auto odd = hn::Or(hn::Eq(quarter, hn::Set(dd, 1.0)), hn::Eq(quarter, hn::Set(dd, 3.0)));
    const PhaseVector value = hn::IfThenElse(odd, cosine, sine);
    return hn::IfThenElse(hn::Ge(quarter, hn::Set(dd, 2.0)), hn::Neg(value), value);
}

// The marble value of a row's columns: (sin(phase) + 1) * 0.5 in double, rounded to float, as
// the loop makes it. The loop's sin is the C library's, within 1 ulp of the true sine, so
// within sineMargin of sineNear's; the value is a rounding of a rounding of that sine, which
// never decreases as the sine grows. Where the sine less and plus the margin give the same
// float, so does the library's sine between them, and that float is the value. Elsewhere, and
// for phases beyond sinePhaseLimit or not numbers, the column takes the loop's own steps.
void storeMarbleValues(const PixelRule& rule, const float* sums, uint32_t columnBegin,
                       uint32_t columnEnd, float* values) {
    const PhaseTag dd;
    const PhaseFloatTag df;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(dd));
    const PhaseVector one = hn::Set(dd, 1.0);
    const PhaseVector half = hn::Set(dd, 0.5);
    const PhaseVector margin = hn::Set(dd, sineMargin);
    uint32_t x = columnBegin;
    for (; x + lanes <= columnEnd; x += lanes) {
        const PhaseVector phase = hn::Add(
            hn::LoadU(dd, rule.angle + x),
            hn::Mul(hn::LoadU(dd, rule.phaseSign + x), hn::PromoteTo(dd, hn::LoadU(df, sums + x))));
        const PhaseVector sine = sineNear(phase);
        const auto low = hn::DemoteTo(df, hn::Mul(hn::Add(hn::Sub(sine, margin), one), half));
        const auto high = hn::DemoteTo(df, hn::Mul(hn::Add(hn::Add(sine, margin), one), half));
        const auto sure = hn::And(hn::Le(hn::Abs(phase), hn::Set(dd, sinePhaseLimit)),
                                  hn::Eq(hn::PromoteTo(dd, low), hn::PromoteTo(dd, high)));
        hn::StoreU(low, df, values + x);
        if (!hn::AllTrue(dd, sure)) {
            HWY_ALIGN double sureLanes[maxLanes];
            hn::Store(hn::IfThenElseZero(sure, one), dd, sureLanes);
            for (uint32_t i = 0; i < lanes; ++i) {
                if (sureLanes[i] == 0.0) {
                    values[x + i] = rule.value(x + i, sums[x + i]);
                }
            }
        }
    }
    for (; x < columnEnd; ++x) {
        values[x] = rule.value(x, sums[x]);
    }
}

#endif

// Columns [columnBegin, columnEnd) of every row outside marble mode, each block's pixel values
// from its sums and at once into its bytes.
template <bool turbulence>
void storeSummedRows(const NoiseSettings& settings, const PixelRule& rule, uint32_t columnBegin,
                     uint32_t columnEnd, Image& image) {
#if HWY_TARGET != HWY_SCALAR
    const float valueBound = channelValueBound(settings);
#endif
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float* sums = scratch.sums + y * imageWidth;
        uint32_t x = columnBegin;
#if HWY_TARGET != HWY_SCALAR
        x = storeRowBlocks(SummedValues<turbulence>{sums, rule.amplitudeSum}, settings,
                           valueBound, columnBegin, columnEnd, y, image);
#endif
        for (; x < columnEnd; ++x) {
            storePixelValue(settings, rule.value(x, sums[x]), x, y, image);
        }
    }
}

// Columns [columnBegin, columnEnd) of every row: the row's values from its sums, then its
// bytes. Outside marble mode each block's values go to its bytes at once.
void storePixels(const NoiseSettings& settings, const PixelRule& rule, float* values,
                 uint32_t columnBegin, uint32_t columnEnd, Image& image) {
#if NOISEGEN_DOUBLE_VECTORS
    if (rule.marbleMode) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            storeMarbleValues(rule, scratch.sums + y * imageWidth, columnBegin, columnEnd, values);
            storeRow(settings, values, y, columnBegin, columnEnd, image);
        }
        return;
    }
#endif
    if (rule.marbleMode) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            const float* sums = scratch.sums + y * imageWidth;
            for (uint32_t x = columnBegin; x < columnEnd; ++x) {
                values[x] = rule.value(x, sums[x]);
            }
            storeRow(settings, values, y, columnBegin, columnEnd, image);
        }
        return;
    }
    if (rule.turbulenceMode) {
        storeSummedRows<true>(settings, rule, columnBegin, columnEnd, image);
    } else {
        storeSummedRows<false>(settings, rule, columnBegin, columnEnd, image);
    }
}

#if HWY_TARGET != HWY_SCALAR

// The lanes of sum where one channel's byte is settled: pixelSettled's test for that channel.
HWY_INLINE hn::Mask<FloatTag> channelSettled(FloatVector sum, FloatVector scale, FloatVector offset,
                                             FloatVector margin) {
    const FloatVector u = hn::Add(hn::Mul(sum, scale), offset);
    const FloatVector nearest = hn::Round(u);
    return hn::Or(hn::Gt(hn::Abs(hn::Sub(u, nearest)), margin),
                  hn::Eq(nearest, hn::Zero(FloatTag())));
}

// listUnsettledPixels for the blocks of a row, with the tests of `channels` channels held in
// registers across the rows; one past the last block's columns comes back.
template <uint32_t channels>
HWY_INLINE uint32_t listUnsettledBlocks(const ByteSettling& settling, uint32_t octave,
                                        uint32_t columnBegin, uint32_t columnEnd,
                                        uint16_t* pixels, uint32_t& count) {
    const FloatTag d;
    const uint32_t lanes = static_cast<uint32_t>(hn::Lanes(d));
    const uint32_t blocksEnd = columnBegin + (columnEnd - columnBegin) / lanes * lanes;
    const ChannelSettling& first = settling.channels[0];
    const ChannelSettling& second = settling.channels[channels > 1 ? 1 : 0];
    const ChannelSettling& third = settling.channels[channels > 2 ? 2 : 0];
    const FloatVector scale0 = hn::Set(d, first.scale);
    const FloatVector offset0 = hn::Set(d, first.offset[octave]);
    const FloatVector margin0 = hn::Set(d, first.margin[octave]);
    const FloatVector scale1 = hn::Set(d, second.scale);
    const FloatVector offset1 = hn::Set(d, second.offset[octave]);
    const FloatVector margin1 = hn::Set(d, second.margin[octave]);
    const FloatVector scale2 = hn::Set(d, third.scale);
    const FloatVector offset2 = hn::Set(d, third.offset[octave]);
    const FloatVector margin2 = hn::Set(d, third.margin[octave]);
    for (uint32_t y = 0; y < imageHeight; ++y) {
        const float* sums = scratch.sums + y * imageWidth;
        for (uint32_t x = columnBegin; x < blocksEnd; x += lanes) {
            const FloatVector sum = hn::LoadU(d, sums + x);
            auto settled = channelSettled(sum, scale0, offset0, margin0);
            if constexpr (channels > 1) {
                settled = hn::And(settled, channelSettled(sum, scale1, offset1, margin1));
            }
            if constexpr (channels > 2) {
                settled = hn::And(settled, channelSettled(sum, scale2, offset2, margin2));
            }
            if (allLanes(settled)) {
                continue;
            }
            for (uint32_t i = x; i < x + lanes; ++i) {
                if (!pixelSettled(settling, octave, sums[i])) {
                    pixels[count++] = static_cast<uint16_t>(y * imageWidth + i);
                }
            }
        }
    }
    return blocksEnd;
}

#endif

// The pixels of columns [columnBegin, columnEnd) whose bytes the octaves after octave i may
// still change, as offsets in the sums, into pixels; their count comes back.
uint32_t listUnsettledPixels(const ByteSettling& settling, uint32_t octave, uint32_t columnBegin,
                             uint32_t columnEnd, uint16_t* pixels) {
    uint32_t count = 0;
    uint32_t blocksEnd = columnBegin;
#if HWY_TARGET != HWY_SCALAR
    if (settling.channelCount == 1) {
        blocksEnd = listUnsettledBlocks<1>(settling, octave, columnBegin, columnEnd, pixels, count);
    } else if (settling.channelCount == 2) {
        blocksEnd = listUnsettledBlocks<2>(settling, octave, columnBegin, columnEnd, pixels, count);
    } else {
        blocksEnd = listUnsettledBlocks<3>(settling, octave, columnBegin, columnEnd, pixels, count);
    }
#endif
    for (uint32_t y = 0; y < imageHeight; ++y) {
        for (uint32_t x = blocksEnd; x < columnEnd; ++x) {
            if (!pixelSettled(settling, octave, scratch.sums[y * imageWidth + x])) {
                pixels[count++] = static_cast<uint16_t>(y * imageWidth + x);
            }
        }
    }
    return count;
}

// One band of the image: the sums of its columns in every row octave by octave, then their
// pixels. Bands begin and end on multiples of 16 columns, so that no two share a cache line
// of the sums.
void synthesizeBand(const void* jobAddress, uint32_t band, uint32_t bandCount) {
    const SynthesisJob& job = *static_cast<const SynthesisJob*>(jobAddress);
    const uint32_t columnBegin = imageWidth / 16 * band / bandCount * 16;
    const uint32_t columnEnd = imageWidth / 16 * (band + 1) / bandCount * 16;
    BandScratch& own = scratch.bands[band];
    for (uint32_t y = 0; y < imageHeight; ++y) {
        float* row = scratch.sums + y * imageWidth;
        std::fill(row + columnBegin, row + columnEnd, 0.0f);
    }
    uint32_t octave = 0;
    for (int32_t freq = 1; freq <= job.octaveLimit; freq *= 2, ++octave) {
        const OctaveRows& rows = scratch.rows[octave];
        if (job.settings->turbulenceMode) {
            addOctaveToColumns<true>(freq, job.inversePeriod, rows, own, columnBegin, columnEnd);
        } else {
            addOctaveToColumns<false>(freq, job.inversePeriod, rows, own, columnBegin, columnEnd);
        }
        if (static_cast<int32_t>(octave) == job.settling.checkOctave) {
            // From here on the unsettled pixels alone, where they are few.
            uint16_t* const pixels = scratch.unsettled + columnBegin * imageHeight;
            const uint32_t count =
                listUnsettledPixels(job.settling, octave, columnBegin, columnEnd, pixels);
            if (count <= (columnEnd - columnBegin) * imageHeight / 8) {
                addOctavesToPixels(job, pixels, count, octave + 1);
                break;
            }
        }
    }
    storePixels(*job.settings, job.rule, own.values, columnBegin, columnEnd, *job.image);
}

void synthesize(const NoiseSettings& settings, Image& image) {
    SynthesisJob& job = synthesisJob;
    job.settings = &settings;
    job.image = &image;
    job.octaveLimit = octaveLimitInUse(settings.octaveLimit);
    job.inversePeriod = 1.0 / static_cast<double>(settings.period);
    if (job.octaveLimit >= 1) {
        // The first sample of the per-pixel loop would build the tables here, wherever its
        // point lies.
        buildNoiseTablesIfNeeded();
        buildGradientPairs();
    }
    float amplitudeSum = 0.0f;
    uint32_t octaveCount = 0;
    for (int32_t freq = 1; freq <= job.octaveLimit; freq *= 2) {
        amplitudeSum = amplitudeSum * 0.5f + 1.0f;
        ++octaveCount;
    }
    PixelRule& rule = job.rule;
    rule.marbleMode = settings.marbleMode;
    rule.turbulenceMode = settings.turbulenceMode;
    rule.amplitudeSum = amplitudeSum;
    if (settings.marbleMode) {
        for (uint32_t x = 0; x < imageWidth; ++x) {
            rule.angle[x] = x / static_cast<double>(settings.period);
            rule.cosineNegative[x] = std::cos(rule.angle[x]) < 0.0;
            rule.phaseSign[x] = rule.cosineNegative[x] ? 1.0 : -1.0;
        }
    }
    job.settling = prepareByteSettling(settings, rule, octaveCount);
    prepareOctaveRows(job.octaveLimit, job.inversePeriod);
    bandPool.run(synthesizeBand, &job);
}

int64_t target() {
    return HWY_TARGET;
}

void storeImageRow(const NoiseSettings& settings, const float* values, uint32_t y, Image& image) {
    storeRow(settings, values, y, 0, image.width, image);
}

#undef NOISEGEN_PAIR_TRANSPOSE
#undef NOISEGEN_DOUBLE_VECTORS

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

// Dispatched from inside the namespace: with a single target, HWY_DYNAMIC_DISPATCH names that
// target's function relative to it.
namespace noisesynthesis {

HWY_EXPORT(synthesize);
HWY_EXPORT(target);
HWY_EXPORT(storeImageRow);

void synthesizeWithBestTarget(const NoiseSettings& settings, Image& image) {
    HWY_DYNAMIC_DISPATCH(synthesize)(settings, image);
}

void storeRowWithBestTarget(const NoiseSettings& settings, const float* values, uint32_t y,
                            Image& image) {
    HWY_DYNAMIC_DISPATCH(storeImageRow)(settings, values, y, image);
}

int64_t bestTarget() {
    return HWY_DYNAMIC_DISPATCH(target)();
}

}  // namespace noisesynthesis

void synthesizeNoiseImage(const NoiseSettings& settings, Image& image) {
    noisesynthesis::synthesizeWithBestTarget(settings, image);
}

void storeSynthesisRow(const NoiseSettings& settings, const float* values, uint32_t y,
                       Image& image) {
    noisesynthesis::storeRowWithBestTarget(settings, values, y, image);
}

int64_t synthesisTargets() {
    return HWY_TARGETS;
}

int64_t synthesisTarget() {
    return noisesynthesis::bestTarget();
}

const char* synthesisTargetName() {
    return hwy::TargetName(synthesisTarget());
}

#endif  // HWY_ONCE
