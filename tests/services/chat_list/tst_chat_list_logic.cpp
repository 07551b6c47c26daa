// What the Chat tab shows of a summary: second line, search filter, pictures, pin toggle.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat_list/ChatListLogic.h"

#include <QTest>

using namespace ChatListLogic;

namespace {
Json J(const char *text) { return Json::parse(text); }
// Events are processed after the switch so that work it queued is done before the test reads a
// text.
void useLocale(const char *code) {
    QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code)));
    QCoreApplication::processEvents();
}
// A summary without an id gives an empty string instead of throwing, so it shows up as a failed
// comparison.
std::vector<std::string> ids(const std::vector<Json> &list) {
    std::vector<std::string> out;
    for (const Json &s : list) out.push_back(s.value("id", std::string()));
    return out;
}
} // namespace

class TestChatListLogic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Each test starts in English, so noMessageInChinese need not switch back.
    void init() { useLocale("en"); }

    void secondLine_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("line");
        const QString thirty = QString(30, QLatin1Char('x'));
        QTest::newRow("absent") << QStringLiteral("{}") << QStringLiteral("No message");
        QTest::newRow("null") << QString::fromUtf8("{\"last_message\":null}") << QStringLiteral("No message");
        // The limit is 30 characters: thirty x and a y are cut to the thirty x plus three dots,
        // while exactly 30 stay whole, without dots.
        QTest::newRow("31") << QString::fromUtf8("{\"last_message\":\"%1y\"}").arg(thirty)
                            << thirty + QStringLiteral("...");
        QTest::newRow("30") << QString::fromUtf8("{\"last_message\":\"%1\"}").arg(thirty) << thirty;
        // A message that holds nothing but thinking gives an empty line, not "No message", which
        // is kept for an absent or null last_message.
        QTest::newRow("think only") << QString::fromUtf8("{\"last_message\":\"<think>x</think>\"}") << QString();
        QTest::newRow("line break") << QString::fromUtf8("{\"last_message\":\"a\\nb\"}") << QStringLiteral("a b");
        // The thinking goes first and the trimming follows, so the line break and blank that stood
        // after the tag vanish too.
        QTest::newRow("trimmed") << QString::fromUtf8("{\"last_message\":\"<think>t</think>\\n hi \"}")
                                 << QStringLiteral("hi");
    }
    void secondLine() {
        QFETCH(QString, summary);
        QFETCH(QString, line);
        // The namespace is spelled out because the test method of the same name hides the function
        // here.
        QCOMPARE(ChatListLogic::secondLine(Json::parse(summary.toStdString())), line);
    }

    void noMessageInChinese() {
        useLocale("zh");
        QCOMPARE(ChatListLogic::secondLine(J("{}")), QStringLiteral("无消息"));
    }

    // A pin given as text or as a number counts as unpinned, so toggling the text "true" gives
    // true, not false. The chat D in the controller's tests depends on the same rule.
    void pinOnlyByTheBoolean() {
        const Json boolean = J("{\"is_pinned\":true}");
        const Json text = J("{\"is_pinned\":\"true\"}");
        const Json number = J("{\"is_pinned\":1}");
        QVERIFY(isPinned(boolean));
        QVERIFY(!isPinned(text));
        QVERIFY(!isPinned(number));
        QCOMPARE(toggledPin(text), true);
        QCOMPARE(toggledPin(boolean), false);
        QCOMPARE(toggledPin(J("{}")), true);
    }

    void filter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty keeps all") << QString() << QStringList{"1", "2", "3", "4"};
        // Blanks are not the empty query: trimmed, they match any title, but chat 3 has no title
        // and drops out, whereas the empty query keeps it.
        QTest::newRow("blanks keep titled") << QStringLiteral("  ") << QStringList{"1", "2", "4"};
        // Trimmed and without regard to case, "ali" is found at the start of Alice and inside
        // Kalima.
        QTest::newRow("case and trim") << QStringLiteral(" ALI ") << QStringList{"1", "4"};
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList{};
    }
    void filter() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const std::vector<Json> records{J("{\"id\":\"1\",\"title\":\"Alice\"}"), J("{\"id\":\"2\",\"title\":\"Bob\"}"),
                                        J("{\"id\":\"3\"}"), J("{\"id\":\"4\",\"title\":\"Kalima\"}")};
        std::vector<std::string> want;
        for (const QString &e : expected) want.push_back(e.toStdString());
        QCOMPARE(ids(filterChats(records, query)), want);
    }

    void pictures_data() {
        QTest::addColumn<QString>("summary");
        // The kind travels as an int, which QTest can store and print without registering the
        // enum.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("stacked");
        // In a group the avatar key counts even when its text is empty: a and c are stacked, b has
        // no key and is left out, which makes 2.
        QTest::newRow("group with avatars")
            << QString::fromUtf8(
                   "{\"is_group_chat\":true,\"roles\":[{\"name\":\"a\",\"avatar\":\"x\"},{\"name\":\"b\"},{\"name\":\"c\",\"avatar\":\"\"}]}")
            << int(Picture::Stacked) << 2;
        QTest::newRow("group without avatar keys, no role")
            << QString::fromUtf8("{\"is_group_chat\":true,\"roles\":[{\"name\":\"a\"}]}") << int(Picture::Icon) << 0;
        // A group in which no role has the avatar key falls back to the single role's picture, and
        // to the icon if there is none.
        QTest::newRow("group without avatar keys, role")
            << QString::fromUtf8(
                   "{\"is_group_chat\":true,\"roles\":[{\"name\":\"a\"}],\"role\":{\"avatar\":\"file:///p.png\"}}")
            << int(Picture::Avatar) << 0;
        QTest::newRow("roles but not a group")
            << QString::fromUtf8("{\"roles\":[{\"avatar\":\"x\"}]}") << int(Picture::Icon) << 0;
        // For a single role an empty avatar means no picture, unlike in a group, where it still
        // takes a place in the stack.
        QTest::newRow("role without avatar")
            << QString::fromUtf8("{\"role\":{\"name\":\"n\",\"avatar\":\"\"}}") << int(Picture::Icon) << 0;
        QTest::newRow("role with avatar")
            << QString::fromUtf8("{\"role\":{\"avatar\":\"rel://a.jpg\"}}") << int(Picture::Avatar) << 0;
    }
    void pictures() {
        QFETCH(QString, summary);
        QFETCH(int, kind);
        QFETCH(int, stacked);
        const Picture p = pictureOf(Json::parse(summary.toStdString()));
        QCOMPARE(int(p.kind), kind);
        // The number of roles matters for a stack; the zeros in the other rows are not compared.
        if (kind == Picture::Stacked) QCOMPARE(int(p.roles.size()), stacked);
    }
};

KOVRA_TEST_MAIN(TestChatListLogic)
#include "tst_chat_list_logic.moc"
