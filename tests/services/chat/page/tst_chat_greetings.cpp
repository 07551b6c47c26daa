// Alternate greetings: reading the role's value, when the cards are offered, the panel
// height and the opening message a picked card stores.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/page/ChatGreetings.h"

// Takes the alternate greetings of a role from raw JSON to the stored opening message. A value is
// parsed into a list, the list decides the panel's height and, together with the record and the
// messages, whether the cards appear, and a picked text has its placeholders filled. The functions
// are called directly on literal data without a database. Language and clock are shared state that
// the texts depend on, so the tests set them before the call.
Q_DECLARE_METATYPE(Json)

namespace {
Json msg(const char *role, const char *content) { return Json{{"role", role}, {"content", content}}; }
// Passing a null rolePlay leaves the key out altogether, so a missing flag can be tested apart
// from a false one. By default role play is on.
Json roleChat(Json greetings, Json rolePlay = true) {
    Json rec = {{"id", "c1"}, {"role", {{"name", "Lia"}, {"alternate_greetings", greetings}}}};
    if (!rolePlay.is_null()) rec["role_play_enabled"] = rolePlay;
    return rec;
}
void setLanguage(const char *code) { TestKit::switchLanguage(code); }
} // namespace

class TestChatGreetings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() { setLanguage("en"); }

    void parse_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QStringList>("expected");
        // Text is split at "|||", and a piece made of blanks is dropped: "a|||  |||b" gives a and
        // b.
        QTest::newRow("joined, blank piece dropped") << Json("a|||  |||b") << QStringList{"a", "b"};
        QTest::newRow("lines without joiner") << Json("a\nb") << QStringList{"a", "b"};
        // Line breaks separate greetings only when the text has no joiner. Here the joiner is
        // present, so "l1\nl2" stays one greeting of two lines.
        QTest::newRow("joiner wins over lines") << Json("l1\nl2|||x") << QStringList{"l1\nl2", "x"};
        // Blanks decide whether a piece is dropped, but they are not cut from the pieces that are
        // kept.
        QTest::newRow("pieces stay untrimmed") << Json(" a ||| b") << QStringList{" a ", " b"};
        QTest::newRow("list drops blanks") << Json::array({"x", " ", "y"}) << QStringList{"x", "y"};
        // Inside a list the number 1 becomes the text "1", whereas a bare number as the whole
        // value gives no greetings.
        QTest::newRow("list of non-text") << Json::array({1, ""}) << QStringList{"1"};
        QTest::newRow("empty text") << Json("") << QStringList{};
        QTest::newRow("number") << Json(3) << QStringList{};
        QTest::newRow("null") << Json() << QStringList{};
    }
    void parse() {
        QFETCH(Json, value);
        QFETCH(QStringList, expected);
        QCOMPARE(ChatGreetings::parse(value), expected);
        // The same value wrapped in a chat record must give the same list, so the record lookup
        // may not add rules of its own.
        QCOMPARE(ChatGreetings::fromChatRecord(roleChat(value)), expected);
    }

    void noRoleGivesNone() { QVERIFY(ChatGreetings::fromChatRecord(Json{{"id", "c"}}).isEmpty()); }

    void panelHeight_data() {
        QTest::addColumn<QStringList>("greetings");
        QTest::addColumn<int>("height");
        // The two rows below differ by one single-line card, 180 - 120 = 60. Eight such cards
        // would need 480, so the expected 300 is the upper limit.
        QTest::newRow("eight one-liners capped") << QStringList(8, QStringLiteral("hi")) << 300;
        QTest::newRow("two lines and one") << ChatGreetings::parse(Json("l1\nl2|||x")) << 180;
        QTest::newRow("one two-line card") << QStringList{"a\nb"} << 120;
        QTest::newRow("none") << QStringList{} << 0;
    }
    void panelHeight() {
        QFETCH(QStringList, greetings);
        QFETCH(int, height);
        QCOMPARE(ChatGreetings::panelHeight(greetings), height);
    }

    void shouldShow_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<Json>("messages");
        QTest::addColumn<bool>("shown");
        const Json g = "hello|||hi";
        QTest::newRow("empty role-play chat") << roleChat(g) << Json::array() << true;
        // The null argument makes roleChat omit the flag. Missing, false and the text "true" all
        // hide the cards.
        QTest::newRow("role play missing") << roleChat(g, Json()) << Json::array() << false;
        QTest::newRow("role play false") << roleChat(g, false) << Json::array() << false;
        QTest::newRow("role play as text") << roleChat(g, "true") << Json::array() << false;
        // A hidden continue request does not count as a message, even with blanks around it, so
        // the chat still passes as empty.
        QTest::newRow("only a hidden continue request")
            << roleChat(g) << Json::array({msg("user", "  <Continue the Chat/> ")}) << true;
        QTest::newRow("a visible message") << roleChat(g) << Json::array({msg("assistant", "x")}) << false;
        // The page still holds two greetings here, but the record no longer has any. The cards
        // need both, and pageListEmptyHidesCards covers the opposite case.
        QTest::newRow("role lost its greetings") << roleChat("") << Json::array() << false;
    }
    void shouldShow() {
        QFETCH(Json, record);
        QFETCH(Json, messages);
        QFETCH(bool, shown);
        const std::vector<Json> list(messages.begin(), messages.end());
        // This list is the same for each row, so a different outcome can come only from the record
        // or the messages.
        const QStringList greetings = ChatGreetings::parse(Json("hello|||hi"));
        QCOMPARE(ChatGreetings::shouldShow(record, list, greetings), shown);
    }
    void pageListEmptyHidesCards() { QVERIFY(!ChatGreetings::shouldShow(roleChat("a|||b"), {}, {})); }

    void fillNames_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        const Json named = {{"role", {{"name", "Lia"}}}, {"mask", {{"name", "Sam"}}}};
        // {{user}} is taken from the mask's name and {{char}} from the role's name.
        QTest::newRow("names") << named << "en"
                               << "Hi Sam, I am Lia";
        // Without names the fallbacks follow the application language, which is why this table
        // needs a language column.
        QTest::newRow("no names, English") << Json::object() << "en"
                                           << "Hi User, I am Assistant";
        QTest::newRow("no names, Chinese") << Json{{"role", Json::object()}} << "zh"
                                           << "Hi 用户, I am 助手";
    }
    void fillNames() {
        QFETCH(Json, record);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        setLanguage(language.toLatin1().constData());
        QCOMPARE(ChatGreetings::fill(QStringLiteral("Hi {{user}}, I am {{char}}"), record), expected);
    }

    void fillTimeVariables() {
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0)));
        // Month and day are written without leading zeros: 5 March gives "2024-3-5", unlike the
        // padded timestamp of an opening message.
        QCOMPARE(ChatGreetings::fill(QStringLiteral("{{year}}-{{month}}-{{day}}"), Json::object()),
                 QStringLiteral("2024-3-5"));
    }

    void openingMessageKeysInOrder() {
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123)));
        const Json m = ChatGreetings::openingMessage(QStringLiteral("Hi"));
        QStringList keys;
        for (auto it = m.begin(); it != m.end(); ++it) keys << QString::fromStdString(it.key());
        // The order is part of the check. It is not alphabetical, so Json must keep its keys in
        // the order of insertion.
        QCOMPARE(keys, (QStringList{"role", "content", "timestamp"}));
        QCOMPARE(toQString(m["role"].get<std::string>()), QStringLiteral("assistant"));
        QCOMPARE(toQString(m["timestamp"].get<std::string>()), QStringLiteral("2024-03-05T09:07:00.123"));
    }
};

KOVRA_TEST_MAIN(TestChatGreetings)
#include "tst_chat_greetings.moc"
