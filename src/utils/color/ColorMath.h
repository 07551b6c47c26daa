#pragma once
// Conversions between ARGB, linear RGB, XYZ and L*, shared by the colour-appearance code.
// Linear RGB and XYZ use the 0..100 scale; ARGB is 0xAARRGGBB.

#include <QtGlobal>
#include <array>

namespace MaterialColor {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = 3.141592653589793;

// The D65 white point in XYZ.
constexpr Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};

// Each output component is the dot product of one matrix row with the vector.
Vec3 matrixMultiply(const Vec3 &vector, const Mat3 &matrix);

double signum(double value);
double lerp(double start, double stop, double amount);
double clampDouble(double min, double max, double value);
// An angle in degrees brought into [0, 360).
double sanitizeDegrees(double degrees);

constexpr int redOf(quint32 argb) { return int((argb >> 16) & 0xFF); }
constexpr int greenOf(quint32 argb) { return int((argb >> 8) & 0xFF); }
constexpr int blueOf(quint32 argb) { return int(argb & 0xFF); }
constexpr quint32 argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (quint32(red & 0xFF) << 16) | (quint32(green & 0xFF) << 8) | quint32(blue & 0xFF);
}

// An sRGB channel 0..255 to linear 0..100, and back (rounded and clamped to 0..255).
double linearized(int component);
int delinearized(double linearComponent);
// Like delinearized, unrounded and unclamped (0..255 for inputs in 0..100).
double trueDelinearized(double linearComponent);

quint32 argbFromLinrgb(const Vec3 &linrgb);
Vec3 xyzFromArgb(quint32 argb);
quint32 argbFromXyz(double x, double y, double z);

// L* (CIE lightness, 0..100) and relative luminance Y (0..100).
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(quint32 argb);
// The grey of the given L*.
quint32 argbFromLstar(double lstar);

} // namespace MaterialColor
