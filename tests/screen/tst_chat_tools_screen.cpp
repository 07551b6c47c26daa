// The pages opened from a chat page as a person sees them, in English and Chinese: the
// feedback and cloud import dialogs, the search page with its history and with hits, the
// result page, the share page and its capture form, the text share dialog and both tabs of
// the context view.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "l10n/LocaleService.h"
#include "pages/chat_tools/ChatSearchPage.h"
#include "pages/chat_tools/ChatSearchResultPage.h"
#include "pages/chat_tools/CloudImportDialog.h"
#include "pages/chat_tools/ContextDebugDialog.h"
#include "pages/chat_tools/FeedbackDialog.h"
#include "pages/chat_tools/ScreenshotPreviewPage.h"
#include "pages/chat_tools/TextShareDialog.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/share/ShareUtils.h"

#include <QApplication>
#include <QTest>

using TestKit::wait;

namespace {
// The share facility answers at once, so the capture ends without the desktop's dialog.
class QuietShare : public ShareBackend {
public:
    // Both methods finish without suspending and report success, so a caller that awaits the share
    // goes straight on.
    QCoro::Task<ShareResult> shareFiles(QList<Item>, QString, QString) override {
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{ShareResultStatus::success}; }
};
} // namespace

// One long test per language: it stores a chat of twelve messages, then opens each page or dialog
// on that chat or on small records of its own and saves a picture. The search feeds the result
// page, whose message id comes from the hits. The share page needs a replaced backend and a fixed
// background, both static, which are put back before the context view is shown.
class TestChatToolsScreen : public QObject {
    Q_OBJECT

    static void save(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 150)); }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0xFFD4AF37)); }
    // Runs before each language row, so the second language does not inherit the chat or the
    // search history of the first.
    void init() { TestKit::freshHome(); }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        // A new id for each row, because MessageManager keeps its instances by chat id. The same
        // id releases the instance at the end.
        const QString chat = uuidV4();
        {
            Json rec = {
                {"id", chat.toStdString()}, {"title", "Chat"}, {"role", {{"name", "Lia"}}}, {"mask", {{"name", "Sam"}}}};
            StorageService storage(Preferences::instance());
            wait(storage.chats().saveChatRecord(rec));
            std::vector<Json> rows;
            for (int i = 0; i < 12; ++i) {
                // The text is 23 characters and a closing zero, which fits the buffer. The minute
                // is padded, so message 7 is at 10:07 and the times sort in order.
                char time[40];
                std::snprintf(time, sizeof time, "2024-01-01T10:%02d:00.000", i);
                // The six odd messages, 1 to 11, contain the word traveller, and the even ones do
                // not. The search below and the counts after it depend on this pattern.
                rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                                {"content", i % 2 ? "*She smiles.* Hello there, **traveller** number " + std::to_string(i)
                                                  : "hello, how are you " + std::to_string(i)},
                                {"timestamp", time}});
            }
            DbService db;
            wait(db.chats().saveChatMessages(chat, rows));
            wait(storage.settings().saveSearchKeywordHistory(QStringLiteral("traveller")));
            wait(storage.settings().saveSearchKeywordHistory(QStringLiteral("hello")));
        }

        auto *feedback = FeedbackDialog::open(nullptr, Json::parse(R"({"role":{"id":"r1","name":"Lia"}})"));
        save(feedback, QStringLiteral("chat_tools_feedback_%1.png").arg(language));
        feedback->close();

        // One chat already exists and has a record, the other is new and has none, so the dialog
        // shows both kinds of row.
        CloudImportDialog import({Json::parse(R"({"id":"c-1","title":"Evening walk","exists":true,"record":{}})"),
                                  Json::parse(R"({"id":"c-2","title":"New Chat","exists":false,"record":null})")});
        import.show();
        save(&import, QStringLiteral("chat_tools_cloud_import_%1.png").arg(language));

        ChatSearchParams sp;
        sp.chatId = chat;
        sp.roleName = QStringLiteral("Lia");
        sp.userName = QStringLiteral("Sam");
        ChatSearchPage search(sp);
        search.resize(480, 760);
        search.show();
        // The history arrives after the page is shown, so the picture waits for the first entry.
        QVERIFY(TestKit::waitFor([&] { return !search.history().isEmpty(); }));
        save(&search, QStringLiteral("chat_tools_search_history_%1.png").arg(language));
        wait(search.performSearch(QStringLiteral("traveller")));
        save(&search, QStringLiteral("chat_tools_search_hits_%1.png").arg(language));

        ChatSearchResultParams rp;
        rp.chatId = chat;
        // The hits come newest first: messages 11, 9 and 7. Index 2 is therefore message 7, the
        // eighth counted from one, and the sizes checked below follow from it.
        rp.messageId = toQString(search.results().at(2).value("id", std::string()));
        rp.roleName = QStringLiteral("Lia");
        rp.userName = QStringLiteral("Sam");
        ChatSearchResultPage result(rp);
        result.resize(480, 760);
        result.show();
        QVERIFY(TestKit::waitFor([&] { return !result.isLoading(); }));
        save(&result, QStringLiteral("chat_tools_search_result_%1.png").arg(language));
        // The hit is the eighth message: one press appends the four later ones and ends the pages.
        QCOMPARE(result.messages().size(), size_t(8));
        QVERIFY(result.hasMoreMessages());
        wait(result.loadMoreMessages());
        // Eight messages up to the hit and the four after it make the full twelve.
        QCOMPARE(result.messages().size(), size_t(12));
        QVERIFY(!result.hasMoreMessages());
        // Counts the drawn rows and not only the loaded data. The hit has an object name of its
        // own, so it must be added to the ordinary rows to reach twelve.
        QCOMPARE(result.findChildren<QWidget *>(QStringLiteral("resultRow")).size() +
                     result.findChildren<QWidget *>(QStringLiteral("resultHit")).size(),
                 qsizetype(12));

        // Fixes the background, so that the pictures do not depend on which one the page would
        // take.
        ScreenshotPreviewPage::setBackgroundIndexForTests(3);
        // Has to be in place before takeScreenshot(), which ends by sharing the image.
        ShareUtils::replaceBackend(std::make_unique<QuietShare>());
        ScreenshotPreviewParams pp;
        pp.chatId = chat;
        ScreenshotPreviewPage share(pp);
        share.resize(480, 760);
        share.show();
        QVERIFY(TestKit::waitFor([&] { return !share.isLoading(); }));
        save(&share, QStringLiteral("chat_tools_share_%1.png").arg(language));
        TextShareDialog text(&share);
        text.show();
        save(&text, QStringLiteral("chat_tools_text_share_%1.png").arg(language));
        text.close();
        // Started without being awaited, so that the form can be pictured while the capture is
        // still going on. The task is then run to its end, with up to two minutes for it.
        auto capture = share.takeScreenshot();
        QVERIFY(TestKit::waitFor([&] { return share.isCapturing(); }));
        save(&share, QStringLiteral("chat_tools_share_capture_%1.png").arg(language));
        QVERIFY(TestKit::runTask(std::move(capture), 120000));
        // Put back only now, because the capture uses the replaced backend until it has finished.
        ScreenshotPreviewPage::setBackgroundIndexForTests(std::nullopt);
        ShareUtils::replaceBackend(nullptr);

        // The log is static, so it is emptied first. Otherwise the second language would also show
        // the lines written during the first.
        ThinkingLog::clear();
        ThinkingLog::log(QStringLiteral("[Context] 2 messages assembled"));
        ThinkingLog::log(QStringLiteral("[Request] model gpt-test"));
        ContextDebugDialog context({Json::parse(R"({"role":"system","content":"You are Lia, a travelling bard."})"),
                                    Json::parse(R"({"role":"user","content":"Sing me a song."})")});
        context.resize(560, 640);
        // The qualified call goes to the show() of QDialog itself and passes over any that
        // ContextDebugDialog declares.
        context.QDialog::show();
        save(&context, QStringLiteral("chat_tools_context_%1.png").arg(language));
        context.setTab(1);
        save(&context, QStringLiteral("chat_tools_thinking_log_%1.png").arg(language));
        // Drops the instance kept for this chat, so it does not live on into the next row and its
        // fresh home.
        MessageManager::releaseInstance(chat);
    }
};

QTEST_MAIN(TestChatToolsScreen)
#include "tst_chat_tools_screen.moc"
