#pragma once
// HCT: hue and chroma from CAM16, tone from L*. A colour space where tone alone sets
// contrast, used to build palettes that keep hue and chroma while tone changes.

#include <QtGlobal>

namespace MaterialColor {

class Hct {
public:
    static Hct fromArgb(quint32 argb);
    // The sRGB colour nearest to the request: hue and tone as asked, chroma as asked when
    // the gamut allows, otherwise the most the gamut holds at that hue and tone.
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    quint32 toArgb() const { return m_argb; }

private:
    explicit Hct(quint32 argb);

    quint32 m_argb = 0xFF000000u;
    double m_hue = 0.0;
    double m_chroma = 0.0;
    double m_tone = 0.0;
};

// The solver behind Hct::from, in the standard viewing conditions. Hue in degrees (any
// value), tone 0..100.
quint32 solveHct(double hueDegrees, double chroma, double tone);

} // namespace MaterialColor
