// The switches of a chat page that its record keeps, read into the page's settings: the pinned
// commands (the default list, to be stored once, when the record names none), the top icons,
// the auto speech and the pinned LivePages.

#include "Fakes.h"
#include "TestKit.h"
#include "services/chat/page/ChatCommands.h"
#include "services/chat/page/ChatPageSwitches.h"
#include "services/chat/pipeline/ChatPageSettings.h"

#include <QTest>

// Checks how ChatPageSwitches::read turns a chat record into ChatPageSettings. The pinned commands
// are replaced, the two on/off switches are overwritten, and the LivePage slugs are merged into
// those already held. The returned bool tells whether the record holds a pinned list of its own;
// when it does not, withDefaultPinned yields a record that does. The data-driven tests start from
// settings that differ from the expected ones, so a read that leaves a field untouched fails.
class TestChatPageSwitches : public QObject {
    Q_OBJECT

private slots:
    void pinned_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QStringList>("pinned");
        const QStringList defaults = ChatCommands::defaultPinned();
        // A missing key, a null and a plain string all count as no stored list: the defaults apply
        // and read returns false.
        QTest::newRow("none") << "{}" << false << defaults;
        QTest::newRow("null") << R"({"pinned_buttons":null})" << false << defaults;
        QTest::newRow("not a list") << R"({"pinned_buttons":"share"})" << false << defaults;
        // An empty list is a stored choice of no commands, so it must not bring the defaults back.
        QTest::newRow("empty list") << R"({"pinned_buttons":[]})" << true << QStringList();
        // Entries are converted, not filtered: 1 becomes "1" and null becomes "", so three entries
        // stay three.
        QTest::newRow("entries as text") << R"({"pinned_buttons":["share",1,null]})" << true
                                         << QStringList{"share", "1", ""};
    }
    void pinned() {
        QFETCH(QString, record);
        QFETCH(bool, stored);
        QFETCH(QStringList, pinned);
        ChatPageSettings settings;
        settings.pinnedButtons = {QStringLiteral("before")};
        QCOMPARE(ChatPageSwitches::read(Json::parse(record.toStdString()), settings), stored);
        QCOMPARE(settings.pinnedButtons, pinned);
    }

    // The default list goes into the record once: the stored record reads as stored.
    void defaultListIsStoredOnce() {
        // withDefaultPinned stamps updated_at from this clock; without a fixed time the exact
        // comparison below could not hold.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0)));
        Json record = Json{{"id", "c"}, {"updated_at", "2020-01-01T00:00:00.000"}};
        ChatPageSettings settings;
        QVERIFY(!ChatPageSwitches::read(record, settings));
        record = ChatPageSwitches::withDefaultPinned(record);
        QCOMPARE(stringList(record, "pinned_buttons"), ChatCommands::defaultPinned());
        QCOMPARE(str(record, "updated_at"), QStringLiteral("2024-06-01T12:00:00.000"));
        QVERIFY(ChatPageSwitches::read(record, settings));
        QCOMPARE(settings.pinnedButtons, ChatCommands::defaultPinned());
    }

    void otherSwitches_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("topIcons");
        QTest::addColumn<bool>("autoSpeech");
        QTest::newRow("defaults") << "{}" << true << false;
        QTest::newRow("set") << R"({"show_top_icons":false,"auto_speech_enabled":true})" << false << true;
        // Values of another type are not converted: 0 does not mean false and "yes" does not mean
        // true, so both switches take their defaults.
        QTest::newRow("not bools") << R"({"show_top_icons":0,"auto_speech_enabled":"yes"})" << true << false;
    }
    void otherSwitches() {
        QFETCH(QString, record);
        QFETCH(bool, topIcons);
        QFETCH(bool, autoSpeech);
        ChatPageSettings settings;
        settings.showTopIcons = !topIcons;
        settings.autoSpeechEnabled = !autoSpeech;
        ChatPageSwitches::read(Json::parse(record.toStdString()), settings);
        QCOMPARE(settings.showTopIcons, topIcons);
        QCOMPARE(settings.autoSpeechEnabled, autoSpeech);
    }

    // The record's pinned LivePages join those held, in order, without empty ones or repeats.
    void livePagesJoinThoseHeld() {
        ChatPageSettings settings;
        settings.pinnedLivePageSlugs = {QStringLiteral("b")};
        // Starting from b: a is added, the empty slug is skipped, b is already held, c is added,
        // and the second a is a repeat, which gives b, a, c.
        ChatPageSwitches::read(Json::parse(R"({"livepage_pinned_slugs":["a","","b","c","a"]})"), settings);
        QCOMPARE(settings.pinnedLivePageSlugs, (QStringList{"b", "a", "c"}));
        // A value that is not a list leaves the held slugs as they are, unlike the pinned
        // commands, which fall back to a default.
        ChatPageSwitches::read(Json::parse(R"({"livepage_pinned_slugs":"a"})"), settings);
        QCOMPARE(settings.pinnedLivePageSlugs, (QStringList{"b", "a", "c"}));
    }
};

KOVRA_TEST_MAIN(TestChatPageSwitches)
#include "tst_chat_page_switches.moc"
