#pragma once
// The picture of a shared screen: a widget rendered whole (the chat's long share page also
// the part scrolled out of view, the moments feed its viewport as shown) in strips into one
// image at pixel ratio 3, the longer side capped at 32,767 pixels, and written as a PNG file
// encoded off the event loop. A long picture is drawn a band at a time with the event loop
// served between bands (widgets draw only on the UI thread), so the window keeps answering.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

class ShareCapture {
public:
    ShareCapture() = delete;
    static constexpr double kPixelRatio = 3.0;
    static constexpr int kMaxSide = 32767;
    static constexpr int kStripHeight = 512;
    // A band's drawing aims under this many milliseconds (the window's longest wait).
    static constexpr int kBandBudgetMs = 12;

    // One capture drawn band by band: each band of picture rows is drawn on its own and
    // copied in, so no row is missed or drawn twice whatever the bands' heights.
    class Strips {
    public:
        Strips(QWidget *region, double pixelRatio = kPixelRatio);
        // The region had no size (or the picture could not be allocated).
        bool isNull() const { return m_image.isNull(); }
        bool done() const { return m_next >= m_image.height(); }
        // The share of the picture's rows drawn, 0 to 1.
        double progress() const;
        // Draws the next band of at most `rows` picture rows from the region (same size as given).
        void drawNext(QWidget *region, int rows);
        QImage image() const { return m_image; }

    private:
        QImage m_image;
        QSize m_size;
        double m_ratio = 1.0;
        int m_next = 0;
    };

    // A null image when the widget has no size.
    static QImage render(QWidget *region, double pixelRatio = kPixelRatio);

    struct Served {
        double pixelRatio = kPixelRatio;
        // Told the share drawn (0 to 1) after each band.
        std::function<void(double)> progress;
        // Asked after each band; true stops the capture (a null picture).
        std::function<bool()> cancelled;
        // Rows of the first band; later bands grow or shrink to keep within kBandBudgetMs.
        int firstRows = 128;
    };
    // The same picture as render(), drawn over several turns of the event loop. Null when the
    // region has no size, was destroyed meanwhile, changed size meanwhile, or was cancelled.
    static QCoro::Task<QImage> renderServed(QPointer<QWidget> region, Served options);

    // "<temporary root>/kovra_screenshot_<epoch ms>.png".
    static QString screenshotPath();
    // Encodes and writes the picture; fails with the reason.
    static QCoro::Task<> writePng(QImage image, QString path);
};
