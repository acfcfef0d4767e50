// The bands of a picture, shared among a few threads kept from one picture to the next
// (band_pool.cpp).
#pragma once

#include <cstdint>

namespace noisesynthesis {

// One band of a job, of bandCount: called once for every band, each on its own thread.
using BandWork = void (*)(const void* job, uint32_t band, uint32_t bandCount);

// work for every band of job: band 0 on the calling thread, each other band on a thread of the
// pool, started with the first call. Returns when all bands are done.
void runOnBands(BandWork work, const void* job);

}  // namespace noisesynthesis
