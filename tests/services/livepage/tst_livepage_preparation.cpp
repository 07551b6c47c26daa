// Page preparation: where the scripts go, what the environment holds (variables, numbers,
// colour, chat environment, history) and that data stays data inside a script.

#include "Fakes.h"
#include "LivePageTestSupport.h"
#include "services/livepage/LivePagePreparation.h"
#include "services/livepage/LivePageSdk.h"
#include "services/storage/StorageService.h"

using namespace LivePageTest;
namespace Prep = LivePagePreparation;

namespace {
// Compared character for character, so a change of spacing in the generated script breaks the
// tests. The "|| {}" keeps a window.kovra object that already exists.
const QString kEmptyEnv = QStringLiteral("<script>window.kovra = window.kovra || {}; window.kovra.env = {};</script>");

// The placement rows build their expected text from the same generator, so they check position
// only. The wording of the block is checked separately in blockHoldsDataEnvironmentAndSdkInOrder.
QString block() { return Prep::scriptBlock(Json::object(), Json::object()); }
} // namespace

// Covers the steps from stored variables to a finished page. environment() gathers variables, chat
// values, colour and history into one object, and injectHtml() places that object and the page
// data in front of the SDK scripts. The text helpers are tested directly, while the environment
// tests first store what they need and then build from it.
class TestLivePagePreparation : public QObject {
    Q_OBJECT

    QCoro::Task<Json> environment(std::optional<QString> chatId, std::optional<Json> chat,
                                  std::optional<QRgb> seed = std::nullopt) {
        // The storage object lives in the coroutine's frame. Awaiting here, instead of returning
        // the inner task, keeps it alive until the build has finished using it.
        StorageService storage(Preferences::instance());
        co_return co_await Prep::buildEnvironment(storage, {chatId, chat, seed});
    }
    void saveVariables(const Json &variables) {
        StorageService storage(Preferences::instance());
        wait(storage.livePages().saveLivePageEnvVariables(variables));
    }

private slots:
    void init() { TestKit::freshHome(); }

    // The block goes before the first </head>, otherwise right after <body>, otherwise at the very
    // front. The search wants the exact lower-case tags, so "<body class=x>" and "<HEAD></HEAD>"
    // both fall through to the front.
    void blockPlacement_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("head") << "<html><head><title>t</title></head><body></body></html>"
                              << "<html><head><title>t</title>" + block() + "</head><body></body></html>";
        QTest::newRow("first head only") << "<head></head><head></head>"
                                         << "<head>" + block() + "</head><head></head>";
        QTest::newRow("body") << "<body>x</body>"
                              << "<body>" + block() + "x</body>";
        QTest::newRow("body with attributes") << "<body class=x>y" << block() + "<body class=x>y";
        QTest::newRow("upper-case head") << "<HEAD></HEAD>z" << block() + "<HEAD></HEAD>z";
        QTest::newRow("nothing") << "plain" << block() + "plain";
    }
    void blockPlacement() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(Prep::injectHtml(html, Json::object(), Json::object()), expected);
    }

    void blockHoldsDataEnvironmentAndSdkInOrder() {
        // Data and environment come before the SDK, so both are already set when the SDK's scripts
        // run.
        QCOMPARE(block(),
                 QStringLiteral("<script>window.kovraLivePageData = {};</script>") + kEmptyEnv + LivePageSdk::text());
        const QString withEnv = Prep::scriptBlock(Json{{"a", 1}}, Json{{"n", 2}});
        QVERIFY(withEnv.startsWith(QStringLiteral(
            "<script>window.kovraLivePageData = {\"a\":1};</script><script>window.kovra = window.kovra || {}; "
            "window.kovra.env = {\"n\":2};</script><script>")));
        // The SDK text brings two script elements of its own. With the data and environment
        // scripts a page gets four, the number dataCannotEndTheScript counts on.
        QCOMPARE(LivePageSdk::text().count(QStringLiteral("<script>")), 2);
        QCOMPARE(LivePageSdk::text().count(QStringLiteral("</script>")), 2);
    }

    void dataCannotEndTheScript() {
        // An HTML parser ends a script at the first "</script>", even inside a quoted string.
        // U+2028 and U+2029 are line separators that older JavaScript does not accept within a
        // string literal.
        const Json data = Json{{"x", "</script><script>window.p=1</script>"}, {"y", "a&b\u2028\u2029>"}};
        const QString text = Prep::scriptJson(data);
        QVERIFY(!text.contains(QLatin1Char('<')));
        QVERIFY(!text.contains(QLatin1Char('>')));
        QVERIFY(!text.contains(QLatin1Char('&')));
        QVERIFY(!text.contains(QChar(0x2028)));
        QVERIFY(!text.contains(QChar(0x2029)));
        // The escaped text is still JSON of the same value.
        QCOMPARE(dump(Json::parse(text.toStdString())), dump(data));
        const QString html = Prep::injectHtml(QStringLiteral("<head></head>"), data, Json::object());
        // Four closing tags are one for data, one for the environment and two from the SDK. The
        // two inside the data would make it six if they were not escaped.
        QCOMPARE(html.count(QStringLiteral("</script>")), 4);
    }

    // An empty json cell means the text is not taken as a number. The accepted form is an optional
    // sign and digits, with an optional fraction that needs digits after the dot.
    void numbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");
        QTest::newRow("integer") << "42"
                                 << "42";
        QTest::newRow("real") << "3.5"
                              << "3.5";
        QTest::newRow("leading zeros") << "007"
                                       << "7";
        QTest::newRow("negative") << "-12"
                                  << "-12";
        QTest::newRow("plus") << "+4"
                              << "4";
        // The value does not fit a 64-bit integer, so it becomes a double and loses its last
        // digits.
        QTest::newRow("beyond 64 bits") << "123456789012345678901"
                                        << "1.2345678901234568e+20";
        QTest::newRow("colour") << "#FF0000"
                                << "";
        // JSON itself would accept 1e5 as a number, so this rule is narrower than the JSON
        // grammar.
        QTest::newRow("exponent") << "1e5"
                                  << "";
        QTest::newRow("hex") << "0x10"
                             << "";
        QTest::newRow("spaces") << " 4"
                                << "";
        QTest::newRow("dot only") << "5."
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void numbers() {
        QFETCH(QString, text);
        QFETCH(QString, json);
        const auto n = Prep::numberFromText(text);
        if (json.isEmpty()) QVERIFY(!n);
        else QCOMPARE(dump(*n), json);
    }

    void primaryColourIsTheSeedWithoutAlpha() {
        // A QRgb is laid out as 0xAARRGGBB. The top byte is dropped and each other byte gives two
        // upper-case digits, so 0x80010203 keeps its leading zeros as #010203.
        QCOMPARE(Prep::primaryColorText(0xFFD4AF37), QStringLiteral("#D4AF37"));
        QCOMPARE(Prep::primaryColorText(0x80010203), QStringLiteral("#010203"));
    }

    void environmentMergesConvertsAndColours() {
        // Variables are stored as text and converted on the way out: "42" becomes 42 and "007"
        // becomes 7, while "#FF0000" stays text. The last two names clash on purpose with the seed
        // colour and the chat's role, and both variables lose.
        saveVariables(
            Json{{"a", "42"}, {"b", "3.5"}, {"c", "007"}, {"d", "#FF0000"}, {"primaryColor", "x"}, {"role", "v"}});
        const Json role = Json{{"name", "R"}, {"avatar", "file:///a.png"}};
        // The null mask is passed through as null and not dropped, so a page can see that the key
        // was given.
        const Json env = wait(environment(std::nullopt, Json{{"role", role}, {"mask", nullptr}}, 0xFFD4AF37));
        QCOMPARE(dump(env), dump(Json{{"a", 42},
                                      {"b", 3.5},
                                      {"c", 7},
                                      {"d", "#FF0000"},
                                      {"primaryColor", "#D4AF37"},
                                      {"role", role},
                                      {"mask", nullptr}}));
        QVERIFY(!env.contains("history"));
    }

    void emptyEnvironmentIsAnEmptyObject() {
        const Json env = wait(environment(std::nullopt, std::nullopt));
        QCOMPARE(dump(env), QStringLiteral("{}"));
        // Even an empty page receives the block, since a page without head or body gets it at the
        // front.
        QVERIFY(Prep::injectHtml(QString(), Json::object(), env).contains(kEmptyEnv));
    }

    void unreadableVariablesLeaveTheRest() {
        // Writes broken text straight into the preference, because saveVariables() takes a JSON
        // value and could not produce it. Only the variables are lost; the chat values and the
        // colour still arrive.
        Preferences::instance().setString(QStringLiteral("livepage_env_variables"), QStringLiteral("{broken"));
        const Json env = wait(environment(std::nullopt, Json{{"role", "r"}}, 0xFF000000));
        QCOMPARE(dump(env), dump(Json{{"role", "r"}, {"primaryColor", "#000000"}}));
    }

    void historyIsTheTenNewestOldestFirst() {
        StorageService storage(Preferences::instance());
        Json record = Json{{"id", "c1"}, {"title", "t"}, {"messages", Json::array()}};
        wait(storage.chats().saveChatRecord(record));
        for (int i = 0; i < 12; ++i) {
            // Gives each message its own timestamp, so that "newest" has one clear meaning.
            TestKit::clock().advanceMs(1000);
            Json message = Json{{"id", "m" + std::to_string(i)},
                                {"content", "text " + std::to_string(i)},
                                {"timestamp", fromQString(Clock::nowText())}};
            // Message 5 is stored without a role. By its odd number it would have been
            // "assistant", so the "user" found for it below can come only from the default.
            if (i != 5) message["role"] = i % 2 ? "assistant" : "user";
            wait(storage.chats().appendChatMessage(QStringLiteral("c1"), message));
        }
        const Json env = wait(environment(QStringLiteral("c1"), std::nullopt));
        QVERIFY(env.contains("history"));
        const Json &history = env["history"];
        QCOMPARE(history.size(), size_t(10));
        // Messages 0 to 11 exist and the ten newest are 2 to 11, so index 0 holds text 2, index 3
        // text 5 and index 9 text 11. Entries carry role and content alone, without id or
        // timestamp.
        QCOMPARE(dump(history[0]), dump(Json{{"role", "user"}, {"content", "text 2"}}));
        QCOMPARE(dump(history[9]), dump(Json{{"role", "assistant"}, {"content", "text 11"}}));
        QCOMPARE(dump(history[3]), dump(Json{{"role", "user"}, {"content", "text 5"}}));

        // A chat id of "0" or an empty one counts as no chat, and the history key is then left out
        // instead of being an empty list.
        for (const QString &none : {QStringLiteral("0"), QString()})
            QVERIFY(!wait(environment(none, std::nullopt)).contains("history"));
    }
};

KOVRA_TEST_MAIN(TestLivePagePreparation)
#include "tst_livepage_preparation.moc"
