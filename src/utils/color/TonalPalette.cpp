/*
 * Keeps only an ARGB colour's hue and chroma, then solves for a colour at each requested tone.
 */
#include "utils/color/TonalPalette.h"

namespace MaterialColor {

TonalPalette TonalPalette::fromArgb(quint32 argb) {
    const Hct hct = Hct::fromArgb(argb);
    return TonalPalette(hct.hue(), hct.chroma());
}

quint32 TonalPalette::tone(double tone) const { return solveHct(m_hue, m_chroma, tone); }

} // namespace MaterialColor
