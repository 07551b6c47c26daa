// The environment variables a settings save stores, and the unreadable text kept aside.
#include "TestKit.h"
#include "core/Json.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/livepage_editor/LivePageEnvSettings.h"

#include <QTest>

// Checks how rows of names and values become one JSON object, and when stored text is copied to a
// key of its own because it cannot be used as such an object. The copy's key ends in the current
// time in milliseconds, so the test works out the expected key from the same clock.
class TestLivePageEnvSettings : public QObject {
    Q_OBJECT
private slots:
    // Runs before every data row too, so no row sees the preferences of another.
    void init() { TestKit::freshHome(); }

    void variablesOf() {
        // Names and values are trimmed and a row without a name is dropped. "  a  " and "a" are
        // then the same name and the later value wins, so "1" gives way to "2"; an empty value is
        // kept.
        const Json v = LivePageEnvSettings::variablesOf({{QStringLiteral("  a  "), QStringLiteral("  1 ")},
                                                         {QString(), QStringLiteral("x")},
                                                         {QStringLiteral("b"), QString()},
                                                         {QStringLiteral("a"), QStringLiteral("2")}});
        QCOMPARE(dumpJson(v), QStringLiteral(R"({"a":"2","b":""})"));
        QCOMPARE(dumpJson(LivePageEnvSettings::variablesOf({})), QStringLiteral("{}"));
    }

    void keepAside_data() {
        QTest::addColumn<QString>("stored"); // "-" for none
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("absent") << "-" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("object") << R"({"n":5})" << false;
        QTest::newRow("broken") << "{broken" << true;
        // Valid JSON, yet not an object, so it is kept aside like broken text.
        QTest::newRow("array") << "[1]" << true;
    }
    void keepAside() {
        QFETCH(QString, stored);
        QFETCH(bool, keptAside);
        Preferences &prefs = Preferences::instance();
        if (stored != QLatin1String("-")) prefs.setString(QStringLiteral("livepage_env_variables"), stored);
        // Built before the call, so it matches only while the clock reads the same in both places.
        const QString key = QStringLiteral("livepage_env_variables_unreadable_") + QString::number(Clock::nowMillis());
        QCOMPARE(LivePageEnvSettings::keepAsideUnreadable(prefs), keptAside);
        QCOMPARE(prefs.contains(key), keptAside);
        if (keptAside) {
            QCOMPARE(prefs.readString(key).value.value_or(QString()), stored);
            // A second keep-aside at the same instant takes the next free key.
            QVERIFY(LivePageEnvSettings::keepAsideUnreadable(prefs));
            QVERIFY(prefs.contains(QStringLiteral("livepage_env_variables_unreadable_") +
                                   QString::number(Clock::nowMillis() + 1)));
        }
    }
};

KOVRA_TEST_MAIN(TestLivePageEnvSettings)
#include "tst_livepage_env_settings.moc"
