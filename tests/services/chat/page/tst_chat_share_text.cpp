// The share page's message preparation, names, text layout, paging and the appearance values
// the chat page hands to the share and search pages.
#include "ChatTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/page/ChatEntryAppearance.h"
#include "services/chat/page/ChatShareText.h"
#include "services/chat/page/ChatShareWindow.h"

using namespace ChatTest;

// Covers what the share page needs, from stored messages to the finished text.
// ChatShareText::prepare filters the messages, and build joins them under the names that fit each
// sender. ChatShareWindow splits a chat into pages counted from the newest message and sets which
// messages start out selected. ChatEntryAppearance picks the colour values handed on to the share
// page and to the search page, two sets that differ. Names and layout depend on the locale, so
// each test starts in English and switches where needed.
class TestChatShareText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        useLocale("en");
    }

    void textLayout_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("subject");
        // The heading runs straight into the first name without a line break. Two newlines part
        // the messages, and four stand between the last message and the closing line.
        QTest::newRow("en")
            << "en"
            << QStringLiteral("In Kovra and Lia conversation【Sam】: Hi\n\n【Lia】: Hello!\n\n\n\n—— Share from Kovra")
            << "Kovra conversation content";
        QTest::newRow("zh") << "zh"
                            << QStringLiteral("在 Kovra 和 Lia 的对话【Sam】: Hi\n\n【Lia】: Hello!\n\n\n\n—— 分享自 Kovra")
                            << QStringLiteral("Kovra 对话内容");
    }
    void textLayout() {
        QFETCH(QString, lang);
        QFETCH(QString, text);
        QFETCH(QString, subject);
        useLocale(lang.toUtf8().constData());
        // Three messages go in and two come out: the continue request is dropped even with spaces
        // around it. The assistant's sender "AI" is a placeholder, so the text shows Lia instead.
        const auto messages = ChatShareText::prepare({J(R"({"role":"user","content":"Hi"})"),
                                                      J(R"({"role":"user","content":" <Continue the Chat/> "})"),
                                                      J(R"({"role":"assistant","content":"Hello!","sender":"AI"})")},
                                                     QStringLiteral("Lia"));
        QCOMPARE(messages.size(), size_t(2));
        QCOMPARE(ChatShareText::build(messages, QStringLiteral("Lia"), QStringLiteral("Sam")), text);
        QCOMPARE(ChatShareText::subject(), subject);
    }

    void names_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("name");
        // For a user message a mask that is not empty wins; with an empty one the user name passed
        // in, Sam, is used.
        QTest::newRow("user mask") << R"({"role":"user","user_mask":"Mia"})"
                                   << "en"
                                   << "Mia";
        QTest::newRow("user plain") << R"({"role":"user","user_mask":""})"
                                    << "en"
                                    << "Sam";
        // An assistant's own sender comes first. If it is the placeholder "AI", role_name is
        // taken, and with neither present the role name passed in, Lia, is the last resort.
        QTest::newRow("sender") << R"({"role":"assistant","sender":"Bo"})"
                                << "en"
                                << "Bo";
        QTest::newRow("sender AI") << R"({"role":"assistant","sender":"AI","role_name":"Rn"})"
                                   << "en"
                                   << "Rn";
        // The name for a system message follows the locale, not the names passed in.
        QTest::newRow("system en") << R"({"role":"system"})"
                                   << "en"
                                   << "System";
        QTest::newRow("system zh") << R"({"role":"system"})"
                                   << "zh" << QStringLiteral("系统");
        QTest::newRow("assistant bare") << R"({"role":"assistant"})"
                                        << "en"
                                        << "Lia";
    }
    void names() {
        QFETCH(QString, message);
        QFETCH(QString, lang);
        QFETCH(QString, name);
        useLocale(lang.toUtf8().constData());
        QCOMPARE(ChatShareText::nameOf(Json::parse(message.toStdString()), QStringLiteral("Lia"), QStringLiteral("Sam")),
                 name);
    }

    void roleNameFromMessages() {
        // The placeholder "AI" is passed over, so the search goes on to the second message and
        // finds Kai.
        QCOMPARE(ChatShareText::extractRoleName(
                     {J(R"({"role":"assistant","sender":"AI"})"), J(R"({"role":"assistant","sender":"Kai"})")}),
                 QStringLiteral("Kai"));
        useLocale("en");
        // An empty sender counts as no name. The fallback is a fixed word that stays the same
        // under the English locale.
        QCOMPARE(ChatShareText::extractRoleName({J(R"({"role":"assistant","sender":""})")}), QStringLiteral("助手"));
    }

    void pages_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        // Page 0 holds the newest messages, while the offset counts from the oldest: 250 - 100 =
        // 150.
        QTest::newRow("newest") << qint64(250) << 0 << qint64(150) << 100 << 3;
        QTest::newRow("middle") << qint64(250) << 1 << qint64(50) << 100 << 3;
        // The last page would start at 250 - 300 = -50, so its offset is held at 0 and the limit
        // shrinks to the 50 rows left.
        QTest::newRow("oldest") << qint64(250) << 2 << qint64(0) << 50 << 3;
        // A page past the end gives an empty range, while the page count stays 3.
        QTest::newRow("outside") << qint64(250) << 3 << qint64(0) << 0 << 3;
        // An empty chat still has one page, though its range holds no rows.
        QTest::newRow("empty chat") << qint64(0) << 0 << qint64(0) << 0 << 1;
    }
    void pages() {
        QFETCH(qint64, total);
        QFETCH(int, page);
        QFETCH(qint64, offset);
        QFETCH(int, limit);
        QFETCH(int, count);
        const auto r = ChatShareWindow::range(total, 100, page);
        QCOMPARE(r.offset, offset);
        QCOMPARE(r.limit, limit);
        QCOMPARE(ChatShareWindow::pageCount(total, 100), count);
    }

    void pageReadsByPosition() {
        const QString chat = QStringLiteral("share-chat");
        seedChat(chat);
        seedMessages(chat, 250, 0);
        // Page 1 of 250 rows is offset 50 with limit 100. Within the page the messages run from
        // oldest to newest, m50 to m149.
        const auto page = wait(ChatShareWindow::loadPage(chat, 250, 100, 1));
        QCOMPARE(page.size(), size_t(100));
        JCOMPARE(page.front()["content"], "m50");
        JCOMPARE(page.back()["content"], "m149");
    }

    void selection() {
        // Up to ten messages start out selected, so a list of seven is selected whole.
        auto seven = ChatShareWindow::initialSelection(7);
        QCOMPARE(ChatShareWindow::selectedCount(seven), 7);
        auto many = ChatShareWindow::initialSelection(25);
        QCOMPARE(ChatShareWindow::selectedCount(many), 10);
        // With 25 messages the newest ten are chosen, indexes 15 to 24, so 14 is the first one
        // left out, counting back.
        QVERIFY(many[15] && !many[14]);
        // Selecting all stops at 100 messages and fills from the front, unlike the initial
        // selection, which takes the end of the list.
        auto all = ChatShareWindow::selectAll(150);
        QCOMPARE(ChatShareWindow::selectedCount(all), 100);
        QVERIFY(all[99] && !all[100]);
    }

    void appearance() {
        // Two colour switches are on but no colour is stored with them, so the values expected
        // below are defaults.
        const Json on = J(R"({"use_custom_role_bubble_color":true,"use_custom_user_nickname_background_color":true,
                              "user_bubble_opacity":0.5})");
        const Json share = ChatEntryAppearance::forShare(on);
        JCOMPARE(share["role_bubble_color"], 0xFF2196F3LL);
        // The share set writes this switch out as false when the record lacks it; the search set
        // leaves it out altogether.
        JCOMPARE(share["use_custom_user_bubble_color"], false);
        // The nickname background and the bubble opacity go to the search page only.
        QVERIFY(!share.contains("user_nickname_background_color"));
        QVERIFY(!share.contains("user_bubble_opacity"));
        const Json search = ChatEntryAppearance::forSearch(on);
        JCOMPARE(search["role_bubble_color"], 0xFF2196F3LL);
        JCOMPARE(search["user_nickname_background_color"], 0xFF000000LL);
        JCOMPARE(search["user_bubble_opacity"], 0.5);
        QVERIFY(!search.contains("use_custom_user_bubble_color"));

        // With the switch off the stored colour 123 must not be passed on, or the receiving page
        // could apply a colour that was turned off.
        const Json off = J(R"({"use_custom_role_bubble_color":false,"role_bubble_color":123})");
        QVERIFY(!ChatEntryAppearance::forShare(off).contains("role_bubble_color"));
        QVERIFY(!ChatEntryAppearance::forSearch(off).contains("role_bubble_color"));
        // With the switch on, a stored colour is handed over unchanged instead of the default.
        JCOMPARE(ChatEntryAppearance::forShare(
                     J(R"({"use_custom_user_text_color":true,"user_text_color":42})"))["user_text_color"],
                 42);
    }
};

QTEST_GUILESS_MAIN(TestChatShareText)
#include "tst_chat_share_text.moc"
