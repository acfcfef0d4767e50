// Drawing noiseImage into the current GL context, one point per pixel.
#pragma once

// Grey clear colour and a projection in window pixels with row 0 at the top. Expects the
// fresh context's identity projection matrix and leaves the modelview matrix current.
void prepareNoiseView();

// Clears and draws every pixel of noiseImage as one point at its pixel's centre, so that
// window pixel (x, y) shows image pixel (x, y) on any conforming rasteriser. Does not swap.
void drawNoiseImage();
