// The free-look camera of sceneview: an eye point, a viewing direction and an up vector.
#pragma once

#include "vec3.h"

class Camera {
  public:
    Vec3 position;
    // The step from the eye to the point looked at. Never normalised after the start pose,
    // so its length (and with it the step of moveForward) drifts with rounding as it turns.
    Vec3 direction;
    Vec3 up;

    // dx and dy are pointer movements in window pixels, previous minus current coordinate,
    // at 0.01 radian per pixel: yaw about the camera's own up, then pitch about the right
    // vector that the yawed direction gives.
    void look(int dx, int dy);
    void moveForward();
    void moveBackward();
};

// Zero until the viewer gives it its start pose.
extern Camera camera;
