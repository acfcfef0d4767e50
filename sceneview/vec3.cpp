/*
 * In-place addition and subtraction, the cross product, and the axis-angle rotation with which the
 * camera turns.
 */
#include "vec3.h"

#include <cmath>

Vec3& Vec3::operator+=(const Vec3& other) {
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Vec3& Vec3::operator-=(const Vec3& other) {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

Vec3 Vec3::cross(const Vec3& other) const {
    // Order matters: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1), and swapping the two flips the
    // sign.
    return Vec3(y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x);
}

void Vec3::rotate(float angle, const Vec3& axis) {
    float ax = axis.x;
    float ay = axis.y;
    float az = axis.z;
    const float length = std::sqrt(ax * ax + ay * ay + az * az);
    // Dividing by a zero length would make the axis, and then the vector, NaN.
    if (length != 0.0f) {
        const float inverse = 1.0f / length;
        ax *= inverse;
        ay *= inverse;
        az *= inverse;
    }
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    const float t = 1.0f - cs;

    // Every new component is formed from the components as they were on entry.
    const float vx = x;
    const float vy = y;
    const float vz = z;
    // A quarter turn of (1, 0, 0) about z has cs 0, sn 1 and t 1, giving (0, 1, 0) up to rounding.
    x = (cs + ax * ax * t) * vx + (ax * ay * t - az * sn) * vy + (ax * az * t + ay * sn) * vz;
    y = (ax * ay * t + az * sn) * vx + (cs + ay * ay * t) * vy + (ay * az * t - ax * sn) * vz;
    z = (ax * az * t - ay * sn) * vx + (ay * az * t + ax * sn) * vy + (cs + az * az * t) * vz;
}
