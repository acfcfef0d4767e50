/*
 * Turns the camera by rotating direction and up together, and moves it by adding a fixed fraction
 * of direction to position.
 */
#include "camera.h"

Camera camera;

namespace {
constexpr float radiansPerPixel = 0.01f;
constexpr float stepPerCall = 0.05f;
}  // namespace

void Camera::look(int dx, int dy) {
    const float yaw = static_cast<float>(dx) * radiansPerPixel;
    const float pitch = static_cast<float>(dy) * radiansPerPixel;
    direction.rotate(yaw, up);
    const Vec3 right = direction.cross(up);
    direction.rotate(pitch, right);
    // Without this second turn, up would lean towards or away from direction with every pitch.
    up.rotate(pitch, right);
}

void Camera::moveForward() {
    position += direction * stepPerCall;
}

void Camera::moveBackward() {
    position -= direction * stepPerCall;
}
