// Pixel values at the edges of the rule that turns a channel into its byte (the float times
// 255 in double, truncated, low 8 bits kept), for the fast synthesis's store of a row against
// setPixel: shared by tests/noisegen/synthesis/byte_store_test.cpp and, in the browser build,
// tests/web/kernel_check.cpp.
//
// Around each integer k of a table, k / 255 and the floats an ulp or two to either side, so
// that the product lands on k, or just above or below it, after the float rounding or only
// before it; integers up to and past 2^22, where the vector form gives way to setPixel; zeros,
// the smallest floats, the largest, the infinities and NaN. channelEdgeRow orders them so
// that some blocks of columns hold only values near integers and others mix in values out of
// range.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "synthesis.h"

inline std::vector<float> channelEdgeValues() {
    const double integers[] = {0,       1,        2,        3,        127,     128,     200,
                               254,     255,      256,      257,      511,     65535,   65536,
                               1000003, 4194303,  4194304,  4194305,  8388607, 8388608, 16777216,
                               -1,      -2,       -127,     -128,     -255,    -256,    -257,
                               -65536,  -4194303, -4194304, -4194305, -8388608};
    std::vector<float> values;
    for (const double k : integers) {
        const float near = static_cast<float>(k / 255.0);
        float below = near;
        float above = near;
        values.push_back(near);
        for (int step = 0; step < 2; ++step) {
            below = std::nextafter(below, -std::numeric_limits<float>::infinity());
            above = std::nextafter(above, std::numeric_limits<float>::infinity());
            values.push_back(below);
            values.push_back(above);
        }
    }
    const float special[] = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),
                             0.5f,
                             1.0f,
                             -1.0f,
                             1e20f,
                             -1e20f,
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (const float v : special) {
        values.push_back(v);
    }
    return values;
}

// One row of imageWidth values: the edge values in their order, then again from the middle of
// the list on (so that each value meets other neighbours in its block), the rest filled with
// the first ones again.
inline std::vector<float> channelEdgeRow() {
    const std::vector<float> edges = channelEdgeValues();
    std::vector<float> row;
    for (size_t i = 0; row.size() < imageWidth; ++i) {
        row.push_back(i < edges.size()
                          ? edges[i]
                          : edges[(i - edges.size() + edges.size() / 2 + 1) % edges.size()]);
    }
    return row;
}

// The lowest tint the keys reach: 1 - 10 * 0.1 in single precision.
constexpr float lowestTint = -7.450580596923828e-08f;

// Tints that keep the edge values, negate them, make them zero, scale them slightly, or past
// the vector form's range.
struct ChannelTints {
    const char* name;
    float r;
    float g;
    float b;
};

constexpr ChannelTints channelEdgeTints[] = {
    {"full", 1.0f, 1.0f, 1.0f},
    {"negated, none, full", -1.0f, 0.0f, 1.0f},
    {"halves and thirds", 0.5f, 1.0f / 3.0f, 0.90000004f},
    {"the floor of the keys", lowestTint, lowestTint, lowestTint},
    {"past the range", 3e9f, 1e-30f, 257.0f},
};
