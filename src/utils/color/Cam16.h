#pragma once
// CAM16 colour appearance: a colour's hue, chroma and lightness as seen under given
// viewing conditions.

#include "utils/color/ColorMath.h"

namespace MaterialColor {

// Values of the CAM16 conversion that depend only on the viewing conditions.
struct ViewingConditions {
    double n = 0.0;
    double aw = 0.0;
    double nbb = 0.0;
    double ncb = 0.0;
    double c = 0.0;
    double nc = 0.0;
    Vec3 rgbD = {};
    double fl = 0.0;
    double flRoot = 0.0;
    double z = 0.0;

    // whitePoint in XYZ; adaptingLuminance in cd/m² (lux × 0.0586); backgroundLstar is the
    // L* around the colour; surround 0 (dark) .. 2 (average); discounting: whether the eye
    // discounts the illuminant's tint.
    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround, bool discountingIlluminant);
    // sRGB-like conditions: D65, 200 lux, mid-grey background, average surround.
    static const ViewingConditions &standard();
};

struct Cam16 {
    double hue = 0.0; // degrees, [0, 360)
    double chroma = 0.0;
    double j = 0.0; // lightness
    double q = 0.0; // brightness
    double m = 0.0; // colourfulness
    double s = 0.0; // saturation
    // CAM16-UCS coordinates.
    double jstar = 0.0;
    double astar = 0.0;
    double bstar = 0.0;

    static Cam16 fromArgb(quint32 argb, const ViewingConditions &vc = ViewingConditions::standard());
    static Cam16 fromXyz(double x, double y, double z, const ViewingConditions &vc);
    static Cam16 fromJch(double j, double chroma, double hue,
                         const ViewingConditions &vc = ViewingConditions::standard());

    // Distance in CAM16-UCS.
    double distance(const Cam16 &other) const;
    Vec3 toXyz(const ViewingConditions &vc = ViewingConditions::standard()) const;
    quint32 toArgb(const ViewingConditions &vc = ViewingConditions::standard()) const;
};

} // namespace MaterialColor
