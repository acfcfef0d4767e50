// The vectors of every per-target part: the tags of float lanes and of their 32-bit integers,
// whether the target has double vectors, and the test that every lane of a mask is set. Types
// and a test alone: nothing here forms a value.

// Per-target include guard, as Highway's own -inl.h parts have it: foreach_target.h flips
// HWY_TARGET_TOGGLE before each pass over the kernel, and this part is read once in each.
#if defined(NOISEGEN_SYNTHESIS_LANES_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef NOISEGEN_SYNTHESIS_LANES_TOGGLE
#undef NOISEGEN_SYNTHESIS_LANES_TOGGLE
#else
#define NOISEGEN_SYNTHESIS_LANES_TOGGLE
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using FloatVector = hn::VFromD<FloatTag>;
using IndexTag = hn::RebindToSigned<FloatTag>;

// Vectors of doubles for the marble bands' sine (the bytes of every mode are formed in float
// vectors): not on the one-lane target, not on WebAssembly, whose Highway 1.0.3 lacks some of
// their operations, and not where the target has no double lanes at all (HWY_HAVE_FLOAT64
// is 0: 32-bit Arm's NEON, whose registers hold floats alone). Those targets take the loop's
// own sine, column by column, so their bytes are the plain loop's by construction.
#ifdef NOISEGEN_DOUBLE_VECTORS
#undef NOISEGEN_DOUBLE_VECTORS
#endif
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_WASM || HWY_TARGET == HWY_WASM_EMU256 || \
    !HWY_HAVE_FLOAT64
#define NOISEGEN_DOUBLE_VECTORS 0
#else
#define NOISEGEN_DOUBLE_VECTORS 1
#endif

#if HWY_TARGET != HWY_SCALAR

// Whether every lane of m is set: one movmskps in V8, where Highway 1.0.3's AllTrue takes
// four instructions on WebAssembly.
HWY_INLINE bool allLanes(hn::Mask<FloatTag> m) {
#if HWY_TARGET == HWY_WASM
    return wasm_i32x4_bitmask(hn::VecFromMask(FloatTag(), m).raw) == 0xF;
#else
    return hn::AllTrue(FloatTag(), m);
#endif
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#endif  // NOISEGEN_SYNTHESIS_LANES_TOGGLE
