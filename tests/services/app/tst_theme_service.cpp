/*
 * Checks how the theme colour and the colour history are kept in the preferences, and how a change
 * is announced. The tests build a ThemeService on the shared Preferences instance and compare
 * either the raw stored value or what the service reads back from it. The last test listens to the
 * static colour stream, which does not belong to one service object and delivers only once the
 * event loop runs.
 */
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ThemeService.h"

#include <QSignalSpy>

class TestThemeService : public QObject {
    Q_OBJECT

    static QStringList history() { return Preferences::instance().getStringList(QStringLiteral("history_colors")); }
    // History entries are stored as the decimal text of the ARGB value: 0xFF000001 is kept as
    // "4278190081".
    static QString dec(quint32 argb) { return QString::number(argb); }

private slots:
    void init() { TestKit::freshHome(); }

    void defaultAndStoredColour() {
        ThemeService theme(Preferences::instance());
        QCOMPARE(theme.getThemeColor().rgba(), 0xFFD4AF37u);
        theme.saveThemeColor(QColor::fromRgba(0xFF123456));
        QCOMPARE(Preferences::instance().kind(QStringLiteral("theme_color")), PrefKind::Int);
        // An opaque colour is above the signed 32-bit range, so it is compared as a 64-bit number
        // and must not come back negative.
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("theme_color")), qint64(0xFF123456));
        QCOMPARE(ThemeService(Preferences::instance()).getThemeColor().rgba(), 0xFF123456u);
    }

    void historyKeepsLastThreeNewestFirst() {
        ThemeService theme(Preferences::instance());
        for (quint32 c : {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u})
            theme.addHistoryColor(QColor::fromRgba(c));
        QCOMPARE(history(), (QStringList{dec(0xFF000004), dec(0xFF000003), dec(0xFF000002)}));
        // A colour already in the history moves to the front instead of being listed twice: 4, 3,
        // 2 becomes 2, 4, 3.
        theme.addHistoryColor(QColor::fromRgba(0xFF000002));
        QCOMPARE(history(), (QStringList{dec(0xFF000002), dec(0xFF000004), dec(0xFF000003)}));
        theme.addHistoryColor(QColor::fromRgba(0xFF6750A4)); // a preset
        QCOMPARE(history(), (QStringList{dec(0xFF000002), dec(0xFF000004), dec(0xFF000003)}));
        const auto colours = theme.getHistoryColors();
        QCOMPARE(colours.size(), 3);
        QCOMPARE(colours.first().rgba(), 0xFF000002u);
    }

    void badHistoryEntrySkipped() {
        Preferences::instance().setStringList(QStringLiteral("history_colors"), {QStringLiteral("abc"), dec(0xFF00FF00)});
        // Has to be set before the call that warns; Qt Test also fails the test if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skipping entry")));
        const auto colours = ThemeService(Preferences::instance()).getHistoryColors();
        QCOMPARE(colours.size(), 1);
        QCOMPARE(colours.first().rgba(), 0xFF00FF00u);
    }

    void streamDeliversLater() {
        QSignalSpy spy(&ThemeService::themeColorStream(), &ThemeColorStream::colorChanged);
        ThemeService(Preferences::instance()).notifyThemeColorChanged(QColor::fromRgba(0xFF0EA5E9));
        QCOMPARE(spy.size(), 0); // asynchronous
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().first().value<QColor>().rgba(), 0xFF0EA5E9u);
    }
};

KOVRA_TEST_MAIN(TestThemeService)
#include "tst_theme_service.moc"
