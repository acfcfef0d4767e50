// The pool of threads that makes a picture's bands. Why no byte changes:
//
// The image is cut into bands of columns, each computed by one thread from the same read-only
// tables into its own columns of the sums and of the image; no band reads what another
// writes, so the bytes are the same whatever the number of bands. Bands of columns rather
// than rows, because rows of one lattice row share their look-ups: every band has all rows,
// and no look-up is made in two bands.

#include "synthesis/band_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "cores.h"
#include "synthesis/scratch.h"

namespace noisesynthesis {

namespace {

// A few threads started once, with the first image, and kept: each computes one band of every
// image while the calling thread computes band 0, and run returns when all bands are done.
class BandPool {
  public:
    using Work = BandWork;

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

}  // namespace

void runOnBands(BandWork work, const void* job) {
    bandPool.run(work, job);
}

}  // namespace noisesynthesis

uint32_t synthesisBandsFor(uint32_t cores) {
    if (cores < 1) {
        return 1;
    }
    return cores < maxSynthesisBands ? cores : maxSynthesisBands;
}

uint32_t synthesisBandCount() {
    return noisesynthesis::bandPool.bandCount();
}
