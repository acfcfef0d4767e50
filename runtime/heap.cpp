#include "heap.h"

#include <malloc.h>

// Mesa takes about 10 MiB from the heap to draw noisegen's 65,536 immediate-mode points and
// frees it all when the frame is done. With glibc's defaults the free space at the top of the
// heap is then trimmed, and grown again for the next frame, in brk calls and page faults
// that under llvmpipe take a large part of a key's time from press to picture (measured in
// docs/performance.md). Trimming only above 64 MiB, and growing by 16 MiB at a time, keeps
// those pages for the life of the process; what it keeps unused is at most a frame's worth. Setting
// either value also fixes glibc's mmap threshold at 128 KiB, which costs nothing here: no
// block Mesa takes per frame is that large.
//
// NOISESCENE_GLIBC_HEAP builds the benchmark's copy that keeps glibc's defaults, to time the
// difference in one run.
//
// In the browser there is no glibc and nothing to keep: WebAssembly's memory only ever grows,
// and emscripten's GL emulation draws from buffers of its own.
void keepHeapBetweenFrames() {
#if !defined(NOISESCENE_GLIBC_HEAP) && !defined(__EMSCRIPTEN__)
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
#endif
}
