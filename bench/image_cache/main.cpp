// What the image cache costs with 5,000 copies of 200 KB in its folder: one cacheImage of a
// new picture (the size check lists the folder, the hash, the atomic copy) and of a picture
// already there, and one getCacheStats. The copies are sparse files: only their lengths and
// times matter to the cache. `--files N` and `--file-kb N` change the folder.

#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Preferences.h"
#include "services/media/ImageCacheService.h"
#include "utils/files/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>

using BenchKit::run;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString home = BenchKit::privateHome();
    PathUtils::init();
    const QString folder = home + QStringLiteral("/image_cache");
    QDir().mkpath(folder);
    const int files = std::max(0, BenchKit::intOption("files", 5000));
    const int fileKb = std::max(1, BenchKit::intOption("file-kb", 200));
    for (int i = 0; i < files; ++i) {
        QFile f(folder + QStringLiteral("/%1.jpg").arg(i, 64, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(fileKb) * 1024)) {
            std::fprintf(stderr, "bench_image_cache: cannot write the folder\n");
            return 1;
        }
    }
    // Above the 5,000 copies, so nothing is evicted while measuring.
    run(ImageCacheService::setMaxCacheSize(4LL * 1024 * 1024 * 1024));

    const QString sources = home + QStringLiteral("/sources");
    QDir().mkpath(sources);
    // The new pictures are written beforehand, so only the caching is timed.
    QImage picture(1200, 800, QImage::Format_RGB32);
    for (int i = 0; i < 30; ++i) {
        picture.fill(QColor::fromRgb(quint32(i * 7919)));
        picture.save(sources + QStringLiteral("/p%1.png").arg(i), "PNG");
    }
    int n = 0;
    BenchKit::measure(QStringLiteral("cacheImage, new 1200 x 800 PNG, %1 files").arg(files), 30,
                      [&] { run(ImageCacheService::cacheImage(sources + QStringLiteral("/p%1.png").arg(n++))); });
    const QString again = sources + QStringLiteral("/p0.png");
    BenchKit::measure(QStringLiteral("cacheImage, picture already cached, %1 files").arg(files), 30,
                      [&] { run(ImageCacheService::cacheImage(again)); });
    BenchKit::measure(QStringLiteral("getCacheStats, %1 files").arg(files), 30,
                      [] { run(ImageCacheService::getCacheStats()); });
    Preferences::instance().flush();
    return 0;
}
