#pragma once
// Small raster effects drawn once and cached by their callers: a Gaussian-like blur (three box
// passes) for shadows and glows.

#include <QImage>

namespace ImageEffects {
// A premultiplied ARGB copy of `image` blurred with about the given sigma.
QImage blurred(const QImage &image, qreal sigma);
// A soft disc shadow: a `diameter` circle of `color`, blurred, on a canvas with `pad` px around.
QImage discShadow(int diameter, int pad, const QColor &color, qreal sigma);
} // namespace ImageEffects
