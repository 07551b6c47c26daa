// Relative times against a fixed now, in both languages.

#include "Fakes.h"
#include "TestKit.h"
#include "l10n/LocaleService.h"
#include "utils/share/TimeAgoUtils.h"

// Checks the wording of relative times and the choice of locale, one data row per case. init()
// resets the home and sets the test clock before each row, and format() subtracts an offset from
// the same kNow, so the expected texts do not depend on when the test runs. The language is state
// of the shared LocaleService, so each test sets it before calling TimeAgoUtils.
class TestTimeAgo : public QObject {
    Q_OBJECT
    static constexpr qint64 kNow = 1700000000000LL;

private slots:
    void init() {
        TestKit::freshHome();
        // kNow is in milliseconds and the clock takes microseconds, hence the factor of 1000.
        TestKit::clock().setMicros(kNow * 1000);
    }

    void format_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<QString>("text");
        const double m = 60, h = 3600, d = 86400;
        QTest::newRow("30 s") << "en" << 30.0 << "a moment ago";
        // A negative offset puts the time after now; it must read like a moment just past.
        QTest::newRow("10 s ahead") << "en" << -10.0 << "a moment ago";
        QTest::newRow("60 s") << "en" << 60.0 << "a minute ago";
        QTest::newRow("100 s") << "en" << 100.0 << "2 minutes ago";
        QTest::newRow("44 min") << "en" << 44 * m << "44 minutes ago";
        QTest::newRow("46 min") << "en" << 46 * m << "about an hour ago";
        QTest::newRow("2.5 h rounds away from zero") << "en" << 2.5 * h << "3 hours ago";
        // Close to a full day the text still counts hours; "a day ago" is expected at 36 h.
        QTest::newRow("23.6 h") << "en" << 23.6 * h << "24 hours ago";
        QTest::newRow("36 h") << "en" << 36 * h << "a day ago";
        QTest::newRow("5 d") << "en" << 5 * d << "5 days ago";
        // One day short of two 30-day months still reads as a single month.
        QTest::newRow("59 d") << "en" << 59 * d << "about a month ago";
        QTest::newRow("364 d") << "en" << 364 * d << "12 months ago";
        QTest::newRow("400 d") << "en" << 400 * d << "about a year ago";
        QTest::newRow("800 d") << "en" << 800 * d << "2 years ago";
        QTest::newRow("zh 30 s") << "zh" << 30.0 << "少于一分钟 前";
        QTest::newRow("zh 10 s ahead") << "zh" << -10.0 << "少于一分钟 前";
        QTest::newRow("zh 44 min") << "zh" << 44 * m << "44 分 前";
        // Hours carry the word for "about" in Chinese, unlike the minutes above and the English
        // hours.
        QTest::newRow("zh 3 h") << "zh" << 3 * h << "约 3 小时 前";
        QTest::newRow("zh 36 h") << "zh" << 36 * h << "约1天 前";
        QTest::newRow("zh 800 d") << "zh" << 800 * d << "约 2 年 前";
    }
    void format() {
        QFETCH(QString, language);
        QFETCH(double, secondsAgo);
        QFETCH(QString, text);
        LocaleService::instance().setLocale(language);
        // 30 s gives 1699999970000, and -10 s gives 1700000010000, which lies ahead of the clock.
        const qint64 then = kNow - qint64(secondsAgo * 1000);
        QCOMPARE(TimeAgoUtils::format(QDateTime::fromMSecsSinceEpoch(then)), text);
    }

    void currentLocale_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("locale");
        // The system name contradicts the selection here and in the next row, to show that an
        // explicit choice wins.
        QTest::newRow("zh") << "zh"
                            << "en_US"
                            << "zh_CN";
        QTest::newRow("en") << "en"
                            << "zh_CN"
                            << "en";
        // Any fallback to the system goes by language here: zh_TW also ends at zh_CN.
        QTest::newRow("system Chinese") << "system"
                                        << "zh_TW"
                                        << "zh_CN";
        // A system language that is neither Chinese nor English falls back to English.
        QTest::newRow("system French") << "system"
                                       << "fr_FR"
                                       << "en";
    }
    void currentLocale() {
        QFETCH(QString, selected);
        QFETCH(QString, system);
        QFETCH(QString, locale);
        // The lambda holds its own copy of the name, since the hook is static and can outlast this
        // function's locals.
        LocaleService::setSystemLocaleNameForTests([system] { return system; });
        LocaleService::instance().setLocale(selected);
        QCOMPARE(TimeAgoUtils::getCurrentLocale(), locale);
        // Replaces the hook so that this row's system name does not carry over into later tests.
        LocaleService::setSystemLocaleNameForTests({});
    }
};

KOVRA_TEST_MAIN(TestTimeAgo)
#include "tst_time_ago.moc"
