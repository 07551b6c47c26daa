// What the pictures of a LivePage generation request cost: a 12-megapixel JPEG, a 4000 x 4000
// PNG with alpha and a 20 MB GIF, each converted to its data URL (median of several runs), and
// the longest stall of the event loop while all three are converted as a request does it.
// `--photo-width N`, `--photo-height N`, `--png-side N` and `--gif-mb N` change the pictures.

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "services/livepage_editor/LivePageImages.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The gradient gives smooth areas and the 4,000 outlines give sharp edges, so the encoders get
// some of both. The generator's fixed seed repeats the same sequence of colours and positions in
// each run. At 4 bytes a pixel, 4000 x 3000 takes 48 MB in memory.
QImage photoLike(int w, int h, bool alpha) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(240, 160, 60, alpha ? 255 : 255));
    // With alpha the gradient fades towards the bottom right corner, so the PNG has pixels that
    // are really translucent and not just an unused alpha channel.
    g.setColorAt(1, QColor(30, 80, 160, alpha ? 40 : 255));
    p.fillRect(image.rect(), g);
    QRandomGenerator rng(7);
    for (int i = 0; i < 4000; ++i) {
        p.setPen(QColor::fromRgb(rng.generate()));
        p.drawEllipse(QPoint(int(rng.bounded(w)), int(rng.bounded(h))), int(rng.bounded(80)), int(rng.bounded(80)));
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    // Silences debug and info messages, whose output would otherwise count in the timings;
    // warnings still appear.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString home = BenchKit::privateHome();
    const QString jpeg = home + QStringLiteral("/photo.jpg");
    const QString png = home + QStringLiteral("/alpha.png");
    const QString gif = home + QStringLiteral("/big.gif");
    const int photoWidth = std::max(1, BenchKit::intOption("photo-width", 4000));
    const int photoHeight = std::max(1, BenchKit::intOption("photo-height", 3000));
    const int pngSide = std::max(1, BenchKit::intOption("png-side", 4000));
    const int gifMb = std::max(1, BenchKit::intOption("gif-mb", 20));
    // The pictures are written before any measurement, so encoding them is not part of the
    // figures.
    if (!photoLike(photoWidth, photoHeight, false).save(jpeg, "JPEG", 92) ||
        !photoLike(pngSide, pngSide, true).save(png, "PNG")) {
        std::fprintf(stderr, "bench_livepage_images: cannot write the pictures\n");
        return 1;
    }
    {
        QFile f(gif);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // One random block of 1 MiB is written gifMb times after the six-byte signature: 20 gives
        // 6 + 20 x 1,048,576 = 20,971,526 bytes. Nothing but the signature is GIF, so a conversion
        // that decoded the file would find no picture in it.
        QByteArray block(1024 * 1024, '\0');
        QRandomGenerator rng(3);
        for (char &c : block) c = char(rng.bounded(256));
        f.write("GIF89a");
        for (int i = 0; i < gifMb; ++i) f.write(block);
    }
    std::printf("inputs: JPEG %lld bytes, PNG %lld bytes, GIF %lld bytes\n", QFile(jpeg).size(), QFile(png).size(),
                QFile(gif).size());

    // The cast makes the product a double, so large sides cannot overflow an int. 4000 x 3000
    // gives 12; the result is rounded, so 1000 x 700 is named 1 MP.
    const qint64 megapixels = std::llround(double(photoWidth) * photoHeight / 1e6);
    BenchKit::measure(QStringLiteral("%1 MP JPEG -> 1024 JPEG data URL").arg(megapixels), 7,
                      [&] { (void)LivePageImages::processImage(jpeg); });
    BenchKit::measure(QStringLiteral("%1 x %1 PNG with alpha -> 1024 JPEG data URL").arg(pngSide), 7,
                      [&] { (void)LivePageImages::processImage(png); });
    BenchKit::measure(QStringLiteral("%1 MB GIF -> data URL").arg(gifMb), 7,
                      [&] { (void)LivePageImages::processImage(gif); });

    std::vector<double> stalls;
    for (int i = 0; i < 5; ++i) {
        // A new meter for each round, so that its longest stall belongs to this conversion alone.
        BenchKit::StallMeter meter;
        const QStringList urls = BenchKit::run(LivePageImages::convertAll({jpeg, png, gif}));
        // A list without all three URLs means less work was done, and its stall would not be
        // comparable, so the bench stops here.
        if (urls.size() != 3) {
            std::fprintf(stderr, "bench_livepage_images: a picture failed\n");
            return 1;
        }
        stalls.push_back(double(meter.longest()));
    }
    BenchKit::report(QStringLiteral("longest event-loop stall while converting all three"), stalls);
    return 0;
}
