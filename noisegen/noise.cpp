#include "noise.h"

#include <cmath>

NoiseTables noiseTables{};
int32_t needsInit = 1;
uint32_t randomState = 1;

namespace {

// One gradient component: ((d mod 512) - 256) / 256, from -1 to 255/256 in steps of 1/256.
float drawComponent() {
    const int d = nextRandom();
    return static_cast<float>((d % 512) - 256) / 256.0f;
}

float contribution(const Gradient2& g, float rx, float ry) {
    return rx * g.x + ry * g.y;
}

}  // namespace

int nextRandom() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

void buildNoiseTables() {
    int32_t* perm = noiseTables.perm;
    Gradient2* grad2 = noiseTables.grad2;

    // The draws that are thrown away belong to the sequence: every table depends on them.
    for (int32_t i = 0; i < latticeSize; ++i) {
        perm[i] = i;
        nextRandom();
        const float x = drawComponent();
        const float y = drawComponent();
        // Pairs outside the unit circle are kept and normalised like all others.
        const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
        const double inverse = 1.0 / length;
        grad2[i].x = static_cast<float>(x * inverse);
        grad2[i].y = static_cast<float>(y * inverse);
        nextRandom();
        nextRandom();
        nextRandom();
    }

    // Not Fisher-Yates: j ranges over the whole table on every step, and may equal i.
    for (int32_t i = latticeSize - 1; i > 0; --i) {
        const int32_t j = nextRandom() % latticeSize;
        const int32_t kept = perm[i];
        perm[i] = perm[j];
        perm[j] = kept;
    }

    // Entries 256 and 257 are written before they are copied on to 512 and 513.
    for (int32_t k = 0; k < noiseTableLength - latticeSize; ++k) {
        perm[latticeSize + k] = perm[k];
        grad2[latticeSize + k] = grad2[k];
    }
}

double noise2D(float x, float y) {
    buildNoiseTablesIfNeeded();

    int32_t bx0 = 0;
    int32_t by0 = 0;
    float rx0 = 0.0f;
    float ry0 = 0.0f;
    if (!latticeCoordinate(x, bx0, rx0) || !latticeCoordinate(y, by0, ry0)) {
        return 0.0;
    }
    const int32_t bx1 = (bx0 + 1) & (latticeSize - 1);
    const int32_t by1 = (by0 + 1) & (latticeSize - 1);
    const float rx1 = rx0 - 1.0f;
    const float ry1 = ry0 - 1.0f;

    const int32_t* perm = noiseTables.perm;
    const Gradient2* grad2 = noiseTables.grad2;
    const int32_t i0 = perm[bx0];
    const int32_t i1 = perm[bx1];
    const int32_t b00 = perm[i0 + by0];
    const int32_t b10 = perm[i1 + by0];
    const int32_t b01 = perm[i0 + by1];
    const int32_t b11 = perm[i1 + by1];

    const float sx = easeCurve(rx0);
    const float sy = easeCurve(ry0);

    float u = contribution(grad2[b00], rx0, ry0);
    float v = contribution(grad2[b10], rx1, ry0);
    const float a = u + sx * (v - u);
    u = contribution(grad2[b01], rx0, ry1);
    v = contribution(grad2[b11], rx1, ry1);
    const float b = u + sx * (v - u);
    return a + sy * (b - a);
}
