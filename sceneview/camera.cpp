#include "camera.h"

Camera camera;

namespace {
constexpr float kRadiansPerPixel = 0.01f;
constexpr float kStepPerCall = 0.05f;
}  // namespace

void Camera::look(int dx, int dy) {
    const float yaw = static_cast<float>(dx) * kRadiansPerPixel;
    const float pitch = static_cast<float>(dy) * kRadiansPerPixel;
    direction.rotate(yaw, up);
    const Vec3 right = direction.cross(up);
    direction.rotate(pitch, right);
    up.rotate(pitch, right);
}

void Camera::moveForward() {
    position += direction * kStepPerCall;
}

void Camera::moveBackward() {
    position -= direction * kStepPerCall;
}
