#pragma once
// Colours of one hue and chroma at any tone.

#include "utils/color/Hct.h"

namespace MaterialColor {

class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    static TonalPalette fromArgb(quint32 argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // The colour at the tone (0..100); its chroma is lower where the gamut requires.
    quint32 tone(double tone) const;
    Hct hct(double tone) const { return Hct::fromArgb(this->tone(tone)); }

private:
    double m_hue = 0.0;
    double m_chroma = 0.0;
};

} // namespace MaterialColor
