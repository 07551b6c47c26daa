/*
 * Converts colours between ARGB or XYZ and the CAM16 appearance values, and measures how far apart
 * two of them are. ViewingConditions::make works out once what depends only on the surroundings,
 * and the conversions take those figures as input. The forward path goes through cone responses,
 * white adaptation, compression and opponent axes to hue, chroma and lightness; toXyz runs the
 * same steps backwards. A round trip therefore needs the same conditions both ways.
 */
#include "utils/color/Cam16.h"

#include <algorithm>
#include <cmath>

namespace MaterialColor {

namespace {

// XYZ to the cone responses of CAM16 and back.
constexpr Mat3 kXyzToCam16Rgb = {{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
// Rounded inverse of the matrix above; changing one without the other breaks the round trip.
constexpr Mat3 kCam16RgbToXyz = {{
    {1.86206786, -1.01125463, 0.14918677},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.04996444},
}};

ViewingConditions makeStandard() {
    // The adapting luminance comes to about 63.66 × 0.184 = 11.7 cd/m².
    return ViewingConditions::make(kWhitePointD65, (200.0 / kPi) * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
}

// Compresses a response so that its magnitude stays below 400, keeping the sign. The power is
// taken of the absolute value because a negative base would give NaN.
double adapt(double component, double fl) {
    const double af = std::pow(fl * std::abs(component) / 100.0, 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Inverse of adapt. The floor of 0 keeps a magnitude above 400 from handing pow a negative base.
double unadapt(double adapted, double fl) {
    const double base = std::max(0.0, 27.13 * std::abs(adapted) / (400.0 - std::abs(adapted)));
    return signum(adapted) * (100.0 / fl) * std::pow(base, 1.0 / 0.42);
}

} // namespace

ViewingConditions ViewingConditions::make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                          double surround, bool discountingIlluminant) {
    // Keep the background away from black, where the model breaks down.
    backgroundLstar = std::max(0.1, backgroundLstar);
    const Vec3 rgbW = matrixMultiply(whitePoint, kXyzToCam16Rgb);
    const double f = 0.8 + surround / 10.0;
    // Surround 2 gives f = 1.0 and c = 0.69; surround 0 gives f = 0.8 and c = 0.525.
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // Degree of adaptation to the white point: about 0.85 under the standard conditions, 1 when
    // the illuminant is fully discounted.
    double d = discountingIlluminant ? 1.0 : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = clampDouble(0.0, 1.0, d);
    const double nc = f;
    // With d = 1 each gain scales the white's response to 100; with d = 0 the gains are 1 and
    // nothing is adapted.
    const Vec3 rgbD = {d * (100.0 / rgbW[0]) + 1.0 - d, d * (100.0 / rgbW[1]) + 1.0 - d, d * (100.0 / rgbW[2]) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / whitePoint[1];
    const double z = 1.48 + std::sqrt(n);
    // The floor on backgroundLstar keeps n above 0 here; L* 0 would give n = 0 and a division by
    // zero.
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double ncb = nbb;
    Vec3 rgbA;
    // Same compression as adapt, without the sign handling, so the white's responses must be
    // positive.
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    // Must weight the channels as p2 does in fromXyz, so that the white point itself comes out
    // with j = 100.
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;

    ViewingConditions vc;
    vc.n = n;
    vc.aw = aw;
    vc.nbb = nbb;
    vc.ncb = ncb;
    vc.c = c;
    vc.nc = nc;
    vc.rgbD = rgbD;
    vc.fl = fl;
    vc.flRoot = std::pow(fl, 0.25);
    vc.z = z;
    return vc;
}

const ViewingConditions &ViewingConditions::standard() {
    // Built on the first call and shared afterwards; the language makes this initialisation
    // thread-safe.
    static const ViewingConditions conditions = makeStandard();
    return conditions;
}

Cam16 Cam16::fromArgb(quint32 argb, const ViewingConditions &vc) {
    const Vec3 xyz = xyzFromArgb(argb);
    return fromXyz(xyz[0], xyz[1], xyz[2], vc);
}

Cam16 Cam16::fromXyz(double x, double y, double z, const ViewingConditions &vc) {
    const Vec3 rgbC = matrixMultiply({x, y, z}, kXyzToCam16Rgb);
    const double rA = adapt(vc.rgbD[0] * rgbC[0], vc.fl);
    const double gA = adapt(vc.rgbD[1] * rgbC[1], vc.fl);
    const double bA = adapt(vc.rgbD[2] * rgbC[2], vc.fl);

    // Opponent dimensions: redness-greenness a, yellowness-blueness b.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double atanDegrees = std::atan2(b, a) * 180.0 / kPi;
    // atan2 gives -180 to 180 degrees, so a negative angle is moved up a turn: -90 becomes 270.
    const double hue = atanDegrees < 0.0      ? atanDegrees + 360.0
                       : atanDegrees >= 360.0 ? atanDegrees - 360.0
                                              : atanDegrees;
    const double hueRadians = hue * kPi / 180.0;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;

    // The cosine repeats every 360 degrees, so toXyz gets the same eHue from the unshifted hue.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where u is 0. Equal responses make a and b
    // zero, so greys end with almost no chroma.
    const double t = p1 * std::sqrt(a * a + b * b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    const double m = chroma * vc.flRoot;
    const double s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));

    // Stretches the lower lightness range while 0 and 100 stay fixed: j = 50 becomes about 63.
    const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
    const double mstar = (1.0 / 0.0228) * std::log(1.0 + 0.0228 * m);
    // The values are positional and must follow the field order of Cam16.
    return Cam16{hue, chroma, j, q, m, s, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
}

// Fills in the remaining values with the formulas of fromXyz, without going through a colour.
// Alpha is recovered by dividing the lightness factor back out of chroma.
Cam16 Cam16::fromJch(double j, double chroma, double hue, const ViewingConditions &vc) {
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    const double m = chroma * vc.flRoot;
    const double alpha = chroma / std::sqrt(j / 100.0);
    const double s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    const double hueRadians = hue * kPi / 180.0;
    const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
    const double mstar = (1.0 / 0.0228) * std::log(1.0 + 0.0228 * m);
    return Cam16{hue, chroma, j, q, m, s, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
}

double Cam16::distance(const Cam16 &other) const {
    const double dJ = jstar - other.jstar;
    const double dA = astar - other.astar;
    const double dB = bstar - other.bstar;
    const double dEPrime = std::sqrt(dJ * dJ + dA * dA + dB * dB);
    // The power compresses large differences: a plain distance of 10 becomes about 6.0.
    return 1.41 * std::pow(dEPrime, 0.63);
}

// Reads only hue, chroma and j; the other fields have no effect on the result.
Vec3 Cam16::toXyz(const ViewingConditions &vc) const {
    // Black would divide by zero here. An alpha of 0 makes t, gamma, a and b zero as well, which
    // leaves a neutral colour.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hueRadians = hue * kPi / 180.0;
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // Solves the forward equation for t for the length of the (a, b) vector, given its direction
    // from the hue.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    // These three lines invert the forward sums for p2, a and b. With a = b = 0 each response is
    // p2 / 3.05, matching the forward weights (40 + 20 + 1) / 20.
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    // Undoes the steps in reverse order: compression first, then the white adaptation gains.
    const Vec3 rgbF = {unadapt(rA, vc.fl) / vc.rgbD[0], unadapt(gA, vc.fl) / vc.rgbD[1], unadapt(bA, vc.fl) / vc.rgbD[2]};
    return matrixMultiply(rgbF, kCam16RgbToXyz);
}

// A colour outside sRGB is clamped channel by channel on the way out, so converting the result
// back can give other values.
quint32 Cam16::toArgb(const ViewingConditions &vc) const {
    const Vec3 xyz = toXyz(vc);
    return argbFromXyz(xyz[0], xyz[1], xyz[2]);
}

} // namespace MaterialColor
