// The five boxes of sceneview's scene as its documentation lists them, in the order they are
// created and drawn. Written out here, not taken from the scene, so that every test compares
// the scene with the documented figures rather than with itself.
#pragma once

namespace testsupport {

struct DocumentedBox {
    float cx, cy, cz;  // centre
    float hx, hy, hz;  // half size
    float r, g, b;     // colour, 0 or 1 each
};

inline constexpr int documentedBoxCount = 5;

inline constexpr DocumentedBox documentedBoxes[documentedBoxCount] = {
    {0, 25, -250, 25, 25, 25, 1, 0, 0},    {100, 25, -250, 50, 25, 25, 0, 1, 0},
    {-100, 50, -150, 25, 50, 25, 0, 0, 1}, {250, 25, -250, 25, 25, 50, 1, 1, 0},
    {50, 50, -150, 50, 50, 50, 1, 0, 1},
};

}  // namespace testsupport
