// Screenshots of the rewrite dialog with its revert button, both undo dialogs, the topic
// dialog with the index switch, the suggestion panel, the archived topics (list and empty
// state) and the viewer, in English and Chinese.
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/chat_history/ChatHistoryPage.h"
#include "pages/chat_history/ChatHistoryViewerPage.h"
#include "pages/chat_page/NewTopicFeature.h"
#include "pages/chat_page/RewriteDialog.h"
#include "pages/chat_page/RewriteUndoFeature.h"
#include "pages/chat_page/TopicDialog.h"
#include "platform/DataRoot.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <tuple>

using WidgetTest::dialog;

namespace {

// Builds one archived topic with three fixed messages; only id, creation time and title vary. The
// same record serves as file content for the list and is handed directly to the viewer.
Json history(const QString &id, const QString &created, const QString &title) {
    Json h = Json::object();
    h["id"] = fromQString(id);
    h["chat_id"] = "chat-shot";
    h["title"] = fromQString(title);
    h["created_at"] = fromQString(created);
    // Written by hand, so it must be kept equal to the number of entries in messages below.
    h["message_count"] = 3;
    h["messages"] = Json::array({Json{{"role", "user"}, {"content", "Where is the north gate?"}},
                                 Json{{"role", "assistant"}, {"content", "Past the **old bridge**, then left."}},
                                 Json{{"role", "system"}, {"content", "Event completed"}}});
    return h;
}

} // namespace

// Works without a navigator: the dialogs are children of the host window, while the input box and
// the history pages are shown as windows of their own. Dialogs opened by a coroutine are started
// without waiting, found by object name, shot and then rejected so that the coroutine can end. The
// topic screens come last and depend on order, since the empty state has to be shot before the
// topic files are written.
class TestRewriteTopicsScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    QString m_lang;

    // Still owned by m_host; used only as a parent for the dialogs.
    QWidget *window() const { return m_host->window.get(); }

    // The name "topics" gives rewrite_topics_ followed by the language and .png. A failure marks
    // the test as failed but does not stop shots().
    void shot(QWidget *w, const QString &name) {
        QVERIFY(ScreenShots::shoot(w, "rewrite_" + name + "_" + m_lang + ".png", 150));
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    // Runs before each language row, so no window is carried over from the row before.
    void init() { m_host = ScreenShots::freshHost(QSize(600, 900), WidgetTestHost::Navigator::Without); }
    void cleanup() { QVERIFY(ScreenShots::closeHost(m_host)); }

    void shots_data() { ScreenShots::bothLanguages("lang"); }
    void shots() {
        QFETCH(QString, lang);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));

        ChatRewriteSession::RewriteOffer offer;
        offer.canUndo = true;
        offer.memoryAsReference = true;
        // Lives on the stack although it has a parent. That works because it is destroyed when
        // shots() returns, before cleanup() closes the host window, and so the parent never tries
        // to delete it.
        RewriteDialog rewrite(offer, window());
        // Uses show() because exec() would block here until the dialog was closed, and the shot
        // could not be taken.
        rewrite.show();
        shot(&rewrite, "dialog");
        rewrite.close();

        // The window is passed as a parameter, not captured: the lambda object is gone after this
        // statement, but the coroutine's copy of the parameter lasts as long as the coroutine.
        fireAndForget(
            [](QWidget *parent) -> QCoro::Task<> { co_await RewriteUndoFeature::confirmUndo(parent); }(window()));
        QDialog *confirm = dialog(QStringLiteral("undoConfirmDialog"));
        QVERIFY(confirm);
        shot(confirm, "undo_confirm");
        // Closes this dialog before the next one is opened, so that only one question is on screen
        // at a time.
        confirm->reject();
        fireAndForget([](QWidget *parent) -> QCoro::Task<> { co_await RewriteUndoFeature::askRestore(parent); }(window()));
        QDialog *restore = dialog(QStringLiteral("undoRestoreDialog"));
        QVERIFY(restore);
        shot(restore, "undo_restore");
        restore->reject();

        TopicDialog topic(true, QString(), QString(), window());
        topic.show();
        shot(&topic, "topic_dialog");
        topic.close();

        fireAndForget([](QWidget *parent) -> QCoro::Task<> { co_await NewTopicFeature::askSummary(parent); }(window()));
        QDialog *summary = dialog(QStringLiteral("summaryOfferDialog"));
        QVERIFY(summary);
        shot(summary, "summary_offer");
        summary->reject();

        ChatInputBox box;
        box.resize(560, 220);
        ChatInputBoxState state;
        state.noMessages = false;
        state.messageTotal = 4;
        state.rolePlaySwitch = true;
        state.suggestionsVisible = true;
        // One filled and one empty entry, so the panel is shot with both kinds of suggestion.
        state.suggestions = QStringList{QStringLiteral("Sure, lead the way."), QString()};
        ChatInputBoxCallbacks callbacks;
        // An empty handler is enough, as the test never clicks anything in the box.
        callbacks.onSuggest = [] {};
        box.setCallbacks(callbacks);
        box.setState(state);
        box.show();
        shot(&box, "suggestions");

        // The chat id in this path must match the one given to both ChatHistoryPage objects below.
        const QString folder = DataRoot::documentsRoot() + QStringLiteral("/chats/chat-shot/history");
        {
            // Must stay ahead of the file writing below, or the page would have topics to list.
            // The enclosing block destroys this page before the files appear.
            ChatHistoryPage empty(QStringLiteral("chat-shot"));
            empty.resize(500, 700);
            empty.show();
            QVERIFY(TestKit::waitFor([&] { return !empty.isLoading(); }));
            shot(&empty, "topics_empty");
        }
        // QFile does not create missing folders, so the whole path has to exist before the first
        // open.
        QDir().mkpath(folder);
        for (const auto &[id, created, title] :
             {std::tuple{QStringLiteral("1"), QStringLiteral("2024-05-01T09:05:00.000"), QStringLiteral("The north gate")},
              std::tuple{QStringLiteral("2"), QStringLiteral("2024-05-03T20:41:00.000"), QStringLiteral("Market day")}}) {
            // Gives 1.json and 2.json. The QFile closes at the end of each pass, which flushes the
            // data to disk before the list page reads it.
            QFile f(folder + QLatin1Char('/') + id + QStringLiteral(".json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(dumpJson(history(id, created, title)).toUtf8());
        }
        ChatHistoryPage list(QStringLiteral("chat-shot"));
        list.resize(500, 700);
        list.show();
        // Checking isLoading() alone would also accept a page that finished with nothing found, so
        // the wait asks for both topics as well.
        QVERIFY(TestKit::waitFor([&] { return !list.isLoading() && list.histories().size() == 2; }));
        shot(&list, "topics");

        // Gets its record in memory, with the same values as 1.json, so it needs no wait for
        // loading.
        ChatHistoryViewerPage viewer(history("1", "2024-05-01T09:05:00.000", "The north gate"), {});
        viewer.resize(500, 700);
        viewer.show();
        shot(&viewer, "viewer");
    }
};

KOVRA_TEST_MAIN(TestRewriteTopicsScreen)
#include "tst_rewrite_topics_screen.moc"
