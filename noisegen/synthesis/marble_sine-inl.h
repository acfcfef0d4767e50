// Marble mode's values of a row from its sums, by a vector sine of the kernel's own where it
// decides the float. Why no byte changes:
//
// A marble value is (sin(phase) + 1) * 0.5 in double, rounded to float. The kernel forms the
// phase as the loop does and takes the sine from a polynomial of its own (sineNear) within
// 1e-14 of the true sine, where the C library's lies within a few ulp, 1e-15 at most (glibc
// documents 1 ulp); each of the two roundings never decreases as the sine grows. So where
// the polynomial's sine less 2^-40 and plus 2^-40 give the same float, the library's sine
// gives it too; the few columns where they differ, and phases beyond 64 or not numbers,
// take the library's sine itself. Targets without double vectors (lanes-inl.h) compile none
// of this: storePixels gives them the loop's own values, column by column.

#include <cstdint>

#include "synthesis/scratch.h"

// Per-target include guard (lanes-inl.h).
#if defined(NOISEGEN_SYNTHESIS_MARBLE_SINE_TOGGLE) == defined(HWY_TARGET_TOGGLE)
#ifdef NOISEGEN_SYNTHESIS_MARBLE_SINE_TOGGLE
#undef NOISEGEN_SYNTHESIS_MARBLE_SINE_TOGGLE
#else
#define NOISEGEN_SYNTHESIS_MARBLE_SINE_TOGGLE
#endif

#include "synthesis/lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace noisesynthesis {
namespace HWY_NAMESPACE {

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

}  // namespace HWY_NAMESPACE
}  // namespace noisesynthesis
HWY_AFTER_NAMESPACE();

#endif  // NOISEGEN_SYNTHESIS_MARBLE_SINE_TOGGLE
