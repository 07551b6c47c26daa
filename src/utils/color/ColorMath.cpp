/*
 * Converts between ARGB, linear RGB, XYZ and L*, and holds the small numeric helpers these
 * conversions need. An ARGB colour is linearised per channel and multiplied into XYZ, whose Y
 * alone determines L*; the way back multiplies first, then applies the sRGB curve, rounds and
 * clamps. The functions keep no state.
 */
#include "utils/color/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace MaterialColor {

namespace {

// Linear sRGB (D65) to XYZ and back.
constexpr Mat3 kSrgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Mat3 kXyzToSrgb = {{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// Where the cube root and the straight line of the L* curve meet: both give 6/29 at this value.
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

double labF(double t) {
    if (t > kLabEpsilon) return std::pow(t, 1.0 / 3.0);
    return (kLabKappa * t + 16.0) / 116.0;
}

// Inverse of labF. Testing the cube against the same threshold picks the branch that labF used.
double labInvf(double ft) {
    const double ft3 = ft * ft * ft;
    if (ft3 > kLabEpsilon) return ft3;
    return (116.0 * ft - 16.0) / kLabKappa;
}

} // namespace

Vec3 matrixMultiply(const Vec3 &v, const Mat3 &m) {
    return {
        v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
        v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
        v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2],
    };
}

double signum(double value) {
    if (value < 0.0) return -1.0;
    if (value == 0.0) return 0.0;
    return 1.0;
}

double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

// The value comes last here but first in std::clamp; min must not exceed max.
double clampDouble(double min, double max, double value) { return std::clamp(value, min, max); }

double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    // fmod keeps the sign of its input, so -30 stays -30 and becomes 330 here.
    if (degrees < 0.0) degrees += 360.0;
    return degrees;
}

double linearized(int component) {
    const double normalized = component / 255.0;
    // This limit is 0.0031308 × 12.92, the point where trueDelinearized changes branch, so both
    // directions switch at the same colour.
    if (normalized <= 0.040449936) return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

double trueDelinearized(double linearComponent) {
    const double normalized = linearComponent / 100.0;
    double delinearized = 0.0;
    // Negative input also takes the linear branch, so pow never sees a negative base.
    if (normalized <= 0.0031308) delinearized = normalized * 12.92;
    else delinearized = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return delinearized * 255.0;
}

int delinearized(double linearComponent) {
    // Nearest integer, halves rounded up; NaN (never expected) gives 0.
    const double value = trueDelinearized(linearComponent);
    const double floor = std::floor(value);
    const double rounded = value - floor >= 0.5 ? floor + 1.0 : floor;
    // Written as a negation so that NaN, which fails every comparison, also returns 0. Both limits
    // are checked before the cast, since converting an out-of-range double to int is undefined.
    if (!(rounded > 0.0)) return 0;
    return rounded >= 255.0 ? 255 : int(rounded);
}

quint32 argbFromLinrgb(const Vec3 &linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

// The alpha byte is ignored, and colours built by argbFromLinrgb are always opaque.
Vec3 xyzFromArgb(quint32 argb) {
    const Vec3 linear = {linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))};
    return matrixMultiply(linear, kSrgbToXyz);
}

quint32 argbFromXyz(double x, double y, double z) {
    const Vec3 linear = matrixMultiply({x, y, z}, kXyzToSrgb);
    return argbFromLinrgb(linear);
}

double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

double lstarFromArgb(quint32 argb) { return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0; }

// L* 50 gives Y of about 18.4 and so 119 in each channel.
quint32 argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

} // namespace MaterialColor
