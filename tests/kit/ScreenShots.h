#pragma once
// The scaffold of screen tests: the set-up of initTestCase (the shared texts, the theme), the
// rows of a case shot in both languages, a picture of a widget saved under the screenshot
// folder (build/test/screenshots) after the layout settled, and the count of its colours,
// which tells a real picture from a blank one.
//
//     void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
//     void pages_data() { ScreenShots::bothLanguages(); }
//     void pages() {
//         QFETCH(QString, language);
//         QVERIFY(TestKit::switchLanguage(language));
//         ...
//         QVERIFY(ScreenShots::shoot(window, "pages_" + language));
//     }

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "utils/files/PathUtils.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>
#include <QTest>
#include <QWidget>

#include <memory>

namespace ScreenShots {

// What initTestCase of a screen test starts with: the shared texts follow the language.
inline void setUp() { GlobalLocalizationService::instance().initialize(); }
// The same, and the application's dark theme built from that seed colour, as the pictures
// should show it.
inline void setUp(const QColor &seed) {
    setUp();
    AppTheme::apply(*qApp, seed);
}

// What init() of a screen test starts with: a fresh home, its folders, and a host window of
// that size (with or without a navigator).
inline std::unique_ptr<WidgetTestHost> freshHost(QSize size = QSize(600, 900),
                                                 WidgetTestHost::Navigator navigator = WidgetTestHost::Navigator::With) {
    TestKit::freshHome();
    PathUtils::init();
    return std::make_unique<WidgetTestHost>(size, navigator);
}

// What cleanup() ends with: the host closed and the deletes it left run; false when they do
// not settle.
inline bool closeHost(std::unique_ptr<WidgetTestHost> &host) {
    host.reset();
    return TestKit::flushEvents();
}

// The rows of a case shot in both languages: a text column of that name holding "en" and
// "zh", which also name the rows.
inline void bothLanguages(const char *column = "language") {
    QTest::addColumn<QString>(column);
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("zh") << QStringLiteral("zh");
}

// The file a picture of that name is saved to ("name" gains ".png" unless it has it).
inline QString path(const QString &name) {
    return TestKit::screenshotDir() + QLatin1Char('/') + name +
           (name.endsWith(QLatin1String(".png")) ? QString() : QStringLiteral(".png"));
}

// The number of distinct colours, counted on a grid of every `step`-th pixel.
inline int colourCount(const QImage &image, int step = 3) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Saves the picture; false when it could not be written or has fewer colours than asked.
inline bool save(const QImage &image, const QString &name, int minColours = 0) {
    return image.save(path(name)) && colourCount(image) >= minColours;
}

// Lets layout, painting and short animations settle, then saves the widget's picture.
inline bool shoot(QWidget *widget, const QString &name, int settleMs = 150, int minColours = 0) {
    // Not a condition wait: lets layout settle for the picture; it checks nothing.
    QTest::qWait(settleMs);
    return save(widget->grab().toImage(), name, minColours);
}

} // namespace ScreenShots
