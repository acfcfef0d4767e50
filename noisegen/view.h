// noisegen's window contents: the set-up of the view and the drawing of noiseImage, one point
// per pixel, into the current GL context.
#pragma once

// The program's one-time set-up once its window exists: grey clear colour, a projection in
// window pixels with row 0 at the top, the direct build of the noise tables, and the first
// image. Expects the fresh context's identity projection matrix and leaves the modelview
// matrix current.
void setupNoiseView();

// Clears and draws every pixel of noiseImage as one point at its pixel's centre, so that
// window pixel (x, y) shows image pixel (x, y) on any conforming rasteriser. Does not swap.
void drawNoiseImage();
