#pragma once
// The picture of a shared screen: a widget rendered whole (the chat's long share page also
// the part scrolled out of view, the moments feed its viewport as shown) in strips into one
// image at pixel ratio 3, the longer side capped at 32,767 pixels, and written as a PNG file
// encoded off the event loop.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

class QWidget;

class ShareCapture {
public:
    ShareCapture() = delete;
    static constexpr double kPixelRatio = 3.0;
    static constexpr int kMaxSide = 32767;
    static constexpr int kStripHeight = 512;

    // A null image when the widget has no size.
    static QImage render(QWidget *region, double pixelRatio = kPixelRatio);
    // "<temporary root>/kovra_screenshot_<epoch ms>.png".
    static QString screenshotPath();
    // Encodes and writes the picture; fails with the reason.
    static QCoro::Task<> writePng(QImage image, QString path);
};
