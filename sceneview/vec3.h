// Three-component single-precision vectors: points, directions and sizes in world space.
#pragma once

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vec3() = default;
    Vec3(float x, float y, float z) : x(x), y(y), z(z) {}

    Vec3 operator+(const Vec3& other) const { return Vec3(x + other.x, y + other.y, z + other.z); }
    Vec3 operator*(float scale) const { return Vec3(scale * x, scale * y, scale * z); }
    Vec3& operator+=(const Vec3& other);
    Vec3& operator-=(const Vec3& other);

    Vec3 cross(const Vec3& other) const;
    // Turns this vector in place by angle radians about axis, right-handed. The axis need not
    // be of unit length; a zero axis is used as it is, which scales the vector by cos(angle).
    void rotate(float angle, const Vec3& axis);
};
