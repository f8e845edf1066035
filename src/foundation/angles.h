// Angle conversions and the focal length of a field of view, in single precision.
#pragma once

// Radians to degrees: x * 180 in float, then divided by pi in double, rounded to float.
float rad2deg(float x);

// Degrees to radians: x * pi / 180 in double, rounded to float.
float deg2rad(float x);

// The focal length in pixels for a field of view of `fov` degrees spread over `size`
// pixels: (size - 1) / (2 tan(theta / 2)) with theta = fov * pi / 180 rounded to float.
// The numerator is size - 1, the distance between the first and the last pixel centre.
float fov2focal(float fov, int size);
