// Process-wide set-up that a program makes at the start of main.
#pragma once

// Keeps the memory that one frame's drawing frees for the next frame instead of handing it
// back to the system after every frame. noisegen needs it; sceneview's frames are a few dozen
// vertices, and its heap is not trimmed from frame to frame.
void keepHeapBetweenFrames();
