// What a new desktop user meets in the first hour, under a real X server: the send button
// names its keys, Enter sends, Shift+Enter adds a line and text an input method is still
// composing is not sent,
// Esc stops a streaming reply, a toast raised from the API editor shows above it, a reply's
// Markdown forms render, every visible control either acts or is disabled with a tooltip, and
// the role editor with Advanced Settings open needs no horizontal scroll bar.

#include "FirstChatWiring.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "l10n/L.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/NewTopicFeature.h"
#include "pages/chat_page/RewriteUndoFeature.h"
#include "pages/chat_page/SuggestedRepliesFeature.h"
#include "pages/chat_tools/ChatEntriesFeature.h"
#include "pages/home/MyHomePage.h"
#include "pages/roles/RoleCard.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"
#include "pages/settings/api_list/ApiConfigDeck.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {
// Whether a signal of the object has a receiver (QObject keeps the check protected).
struct SignalPeek : QObject {
    using QObject::isSignalConnected;
};
// The using-declaration in SignalPeek makes the protected function reachable, while the member
// pointer keeps the type of a QObject member. It can therefore be called on an object of any
// QObject class without a cast to SignalPeek.
bool connected(const QObject *object, const QMetaMethod &signal) {
    return (object->*(&SignalPeek::isSignalConnected))(signal);
}

// A control acts when it is enabled and something answers its press; an inactive one
// (dimmed, property "active" false) or a disabled one says why in its tooltip.
QString controlProblem(const QAbstractButton *b) {
    // A button without the property gives an invalid QVariant, whose toBool() is false. Without
    // the isValid() test each such button would count as inactive.
    const bool inactive = b->property("active").isValid() && !b->property("active").toBool();
    // An empty result means no problem. A button that cannot act passes on its tooltip alone, and
    // its signals are not looked at.
    if (!b->isEnabled() || inactive)
        return b->toolTip().isEmpty() ? QStringLiteral("inactive without tooltip") : QString();
    // Looking at clicked alone would miss buttons wired to pressed, released or toggled. A
    // checkable button changes its own state and a tool button with a menu opens it, so both pass
    // without a receiver.
    const bool answers = connected(b, QMetaMethod::fromSignal(&QAbstractButton::clicked)) ||
                         connected(b, QMetaMethod::fromSignal(&QAbstractButton::pressed)) ||
                         connected(b, QMetaMethod::fromSignal(&QAbstractButton::released)) ||
                         connected(b, QMetaMethod::fromSignal(&QAbstractButton::toggled)) || b->isCheckable() ||
                         (qobject_cast<const QToolButton *>(b) && qobject_cast<const QToolButton *>(b)->menu());
    return answers ? QString() : QStringLiteral("enabled, but nothing answers it");
}

// Gives the object name and, in brackets, the text, or the tooltip for a button that has only an
// icon. A disabled button named "back" with the tooltip "Back" reads: back[Back] disabled.
QString describe(const QAbstractButton *b) {
    const QString text = !b->text().isEmpty() ? b->text() : b->toolTip();
    return b->objectName() + QLatin1Char('[') + text + QLatin1Char(']') +
           (b->isEnabled() ? QString() : QStringLiteral(" disabled"));
}
} // namespace

// Each test builds its own app with startApp(), and cleanup() takes it down again. startApp() also
// creates the server, so a test sets its replies after that call and before the step that sends
// the request. Tests that need a chat go through openChat(), which takes the user's way from the
// role card to the chat page and gives null when a step does not show up in time.
class TestFirstHourScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    // Held by the class because startApp() creates it and the tests go on to script and question
    // it. It has to outlive the window's requests, so cleanup() drops it second.
    std::unique_ptr<FakeHttpServer> m_server;

    // Takes the widget as an argument because some pictures are of a dialog's own window rather
    // than the main one.
    void shot(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 80)); }

    // A fresh data root with a local model server, one role and its API configuration, and the
    // main window on its tabs.
    void startApp(const QString &language) {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // The server has to be started by now, as its address goes into the stored configuration.
        // All stored data in turn comes before the window, which is built last.
        FirstChat::acceptAndStoreLocalServer(*m_server, QStringLiteral("Local"));
        Preferences::instance().setString(
            QStringLiteral("role_configs"),
            QStringLiteral("[{\"id\":\"ada\",\"name\":\"Ada\",\"desp\":\"A friendly guide\"}]"));
        m_window = std::make_unique<MainWindow>();
        QVERIFY(FirstChat::showHome(*m_window, QSize(480, 860)));
    }

    // Ada's new chat, opened from her card on the Roles tab.
    ChatDetailPage *openChat() {
        MyHomePage::current()->onTabTapped(HomeTabs::Roles);
        RoleCard *card = nullptr;
        // The result is kept in a bool because QVERIFY expands to a plain return, which a function
        // with a return value cannot use. Failures come back as nullptr, and the callers check the
        // pointer.
        const bool shown = TestKit::waitFor([&] {
            RoleListPage *list = RoleListPage::mounted();
            // Row 0 is read only once the list holds exactly the one stored role, so the card
            // found is Ada's.
            QWidget *row = list && list->roles().size() == 1 ? list->list()->rowWidget(0) : nullptr;
            card = row ? (qobject_cast<RoleCard *>(row) ? qobject_cast<RoleCard *>(row) : row->findChild<RoleCard *>())
                       : nullptr;
            return card && card->isVisible();
        });
        if (!shown) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        ChatRecordDialog *dialog = nullptr;
        if (!TestKit::waitFor([&] {
                // Cleared on each poll, so the result is a dialog visible now and not one
                // remembered from an earlier round.
                dialog = nullptr;
                // Goes through all widgets of the application, so the dialog is found whatever its
                // parent is.
                for (QWidget *w : QApplication::allWidgets())
                    if (auto *d = qobject_cast<ChatRecordDialog *>(w); d && d->isVisible()) dialog = d;
                return dialog && dialog->isLoaded();
            }))
            return nullptr;
        dialog->submit();
        return FirstChat::shownChatPage(*m_window);
    }

    // Gives null when the page has no input box; the tests call it only after they have checked
    // the page.
    static ChatInputBox *inputOf(ChatDetailPage *page) { return page->findChild<ChatInputBox *>(); }

    // Plays the part of an input method. The preedit is text still being composed, which the field
    // shows but does not count as its content; the commit string is inserted for good. An empty
    // preedit with a commit string therefore ends a composition.
    static void compose(QWidget *field, const QString &preedit, const QString &commit = {}) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty()) event.setCommitString(commit);
        // sendEvent() delivers at once, so the field has handled the composition when this returns
        // and the event can live on the stack.
        QApplication::sendEvent(field, &event);
    }

    // Gives an empty string when there is no host or no toast, so it can be polled before the
    // first toast appears.
    static QString lastToast() {
        ToastHost *host = ToastUtils::host();
        return host && host->current() ? host->current()->message() : QString();
    }

private slots:
    void initTestCase() {
        wireFirstChat();
        // Features are registered once, before the first window is built, so each window the tests
        // open has them. The control walk below depends on this, since it can check only the
        // buttons that are really there.
        RewriteUndoFeature::registerFeature();
        SuggestedRepliesFeature::registerFeature();
        NewTopicFeature::registerFeature();
        ChatEntriesFeature::registerFeature();
        ApiSettingsPage::registerTab();
    }
    void cleanup() {
        // The order matters: toasts go while their window exists, the window goes while the server
        // still answers, and the flush comes last to deliver what the teardown has posted.
        ToastUtils::clearSnackBars();
        m_window.reset();
        m_server.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Qt Test takes a slot whose name ends in _data as a data function and does not run it as a
    // test. The other _data slots call it, so the rows are defined in one place.
    void languages_data() { ScreenShots::bothLanguages(); }

    void sendKeys_data() { languages_data(); }
    void sendKeys() {
        QFETCH(QString, language);
        startApp(language);
        m_server->on("POST", "/v1/chat/completions", Response::sse({FirstChat::replyPiece("Hello there."), "[DONE]"}));
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        ChatInputBox *box = inputOf(page);
        QToolButton *send = box->button(QStringLiteral("send"));
        // The tooltip names the key, so it has to follow both the language and what the button
        // does at the moment.
        QCOMPARE(send->toolTip(),
                 language == QLatin1String("zh") ? QStringLiteral("发送 (Enter)") : QStringLiteral("Send (Enter)"));

        QPlainTextEdit *field = box->textEdit();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Hi Ada"));
        // Shift+Enter adds a line; it never sends.
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi Ada\n"));
        // Takes the new line away again, leaving "Hi Ada". The commit of " 你好" further down then
        // gives exactly "Hi Ada 你好".
        QTest::keyClick(field, Qt::Key_Backspace);
        // An input method composes "ni hao": neither Enter nor Ctrl+Enter sends now.
        compose(field, QStringLiteral("ni hao"));
        // The field holds "Hi Ada", which could be sent by itself; it is the open composition that
        // makes the button inactive.
        QVERIFY(!send->property("active").toBool());
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Return);
        // Both checks are needed: a request that has started but not yet arrived would still leave
        // the server's count at 0.
        QVERIFY(!page->pipeline()->isRequesting());
        QCOMPARE(m_server->requests().size(), 0);
        shot(m_window.get(), QStringLiteral("first_hour_composing_%1.png").arg(language));
        // The composition is committed; Enter sends the whole text.
        compose(field, QString(), QStringLiteral(" 你好"));
        QCOMPARE(field->toPlainText(), QStringLiteral("Hi Ada 你好"));
        QVERIFY(send->property("active").toBool());
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(m_server->requests().first().body.contains("Hi Ada \\u4f60\\u597d") ||
                m_server->requests().first().body.contains("Hi Ada 你好"));
        // Lets the reply finish, so that cleanup() does not take the window down in the middle of
        // a request.
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->messages().size() == 2; }));
    }

    void escStopsStreaming_data() { languages_data(); }
    void escStopsStreaming() {
        QFETCH(QString, language);
        startApp(language);
        // A slow reply leaves time to read the button, take a picture and press Esc while pieces
        // are still coming.
        m_server->on("POST", "/v1/chat/completions", FirstChat::slowReply());
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        ChatInputBox *box = inputOf(page);
        QPlainTextEdit *field = box->textEdit();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Tell me a long story"));
        // Ctrl+Enter sends as well; sendKeys() covers plain Enter.
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(TestKit::waitFor([&] { return page->pipeline()->isRequesting(); }));
        QToolButton *send = box->button(QStringLiteral("send"));
        // The input box keeps its own copy of the running state apart from the pipeline's. The
        // button is drawn from the box, so its tooltip is read only after the box has caught up.
        QVERIFY(TestKit::waitFor([&] { return box->state().requestRunning; }));
        QCOMPARE(send->toolTip(),
                 language == QLatin1String("zh") ? QStringLiteral("停止 (Esc)") : QStringLiteral("Stop (Esc)"));
        // One button does both jobs: "stop" tells that a press would now abort, and "active" that
        // it can be pressed.
        QVERIFY(send->property("stop").toBool() && send->property("active").toBool());
        shot(m_window.get(), QStringLiteral("first_hour_streaming_%1.png").arg(language));
        // The key goes to the text field, which has the focus while a user waits, so this also
        // shows that the field does not swallow Esc.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting(); }));
        // The abort ended the request while the server was still streaming, not at its end.
        QVERIFY(m_server->writtenPieces(QStringLiteral("/v1/chat/completions")).size() < 41);
        // Esc ran the abort (its warning shows); it did not start leaving the chat.
        QVERIFY(page->isVisible());
        // L() picks the text for the current language, so the expected toast follows the row.
        QVERIFY(TestKit::waitFor([] { return lastToast() == L("请求已中止", "Request aborted"); }));
        shot(m_window.get(), QStringLiteral("first_hour_stopped_%1.png").arg(language));
        // The server sees its connection closed before the reply is complete. An abort that only
        // ignored the remaining pieces would not pass here.
        QVERIFY(TestKit::waitFor([&] { return m_server->clientClosesMidReply() >= 1; }));
        // With no reply streaming, Esc is the back key again.
        QTest::keyClick(field, Qt::Key_Escape);
        // This press only raises the warning; leaving the chat would take a second one.
        QVERIFY(TestKit::waitFor([] { return lastToast() == L("再按一次退出聊天", "Press again to exit chat"); }));
    }

    void toastAboveApiEditor_data() { languages_data(); }
    void toastAboveApiEditor() {
        QFETCH(QString, language);
        startApp(language);
        // The base URL ends in /v1, so the editor's model request lands here. The 500 makes it
        // fail, which is what raises the toast.
        m_server->on("GET", "/v1/models", Response::withStatus(500, "boom"));
        Json config = Json{{"id", "cfg"},
                           {"name", "Local"},
                           {"apiSpec", "openai"},
                           {"apiKey", TestKit::markerSecret(41).toStdString()},
                           {"apiBaseUrl", m_server->url(QStringLiteral("/v1")).toString().toStdString()},
                           {"chatModel", "m1"}};
        auto *dialog = new ApiConfigDialog(
            config, [](const Json &) {}, [](const Json &) {}, m_window.get());
        // close() deletes the dialog, so the pointer must not be used after the call to close()
        // below.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->resize(440, 700);
        // open() makes the dialog modal and returns at once, where exec() would block the test in
        // its own event loop.
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Waits for the whole fetch, failure included. The toast is raised within it, so it can be
        // read right after without polling.
        wait(dialog->fetchModelList());
        ToastWidget *toast = ToastUtils::host()->current();
        QVERIFY(toast);
        // Only the start is compared, which leaves room for the error's details after it.
        QVERIFY(toast->message().startsWith(L("获取模型列表失败", "Failed to get model list")));
        // Drawn inside the editor's own window, so nothing of the editor covers it.
        QCOMPARE(toast->window(), dialog);
        QVERIFY(toast->isVisible());
        // The toast's rectangle in the dialog's coordinates. contains() needs all of it inside, so
        // a toast cut off at an edge fails too.
        const QRect inDialog(toast->mapTo(dialog, QPoint(0, 0)), toast->size());
        QVERIFY(dialog->rect().contains(inDialog));
        shot(dialog, QStringLiteral("first_hour_api_toast_%1.png").arg(language));

        // A base URL that is not an http or https address is refused at its field.
        dialog->setField(QStringLiteral("apiBaseUrl"), QStringLiteral("ftp://h"));
        QVERIFY(!dialog->handleSubmit());
        QCOMPARE(dialog->fieldError(QStringLiteral("apiBaseUrl")),
                 L("请输入以 http:// 或 https:// 开头的有效地址",
                   "Please enter a valid address starting with http:// or https://"));
        // The toast would otherwise lie over the editor in the picture of the field error.
        ToastUtils::clearSnackBars();
        shot(dialog, QStringLiteral("first_hour_api_url_%1.png").arg(language));
        dialog->close();
        // Once the editor is gone, toasts show in the main window again.
        QVERIFY(TestKit::waitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
        // The editor's window held the last toast. This one must find its way to the main window
        // and not to a dialog that is gone.
        ToastUtils::showInfo(QStringLiteral("back home"));
        QCOMPARE(ToastUtils::host()->current()->window(), m_window.get());
    }

    void markdownReply_data() { languages_data(); }
    void markdownReply() {
        QFETCH(QString, language);
        startApp(language);
        // The marked words end in x so that a search finds them in the reply and not in the user's
        // own message, "Show me Markdown".
        const QByteArray reply = "Plainx **boldx** and *italx*, `codex`, ~~strikex~~ and [linkx](https://example.org).\n\n"
                                 "- itemx one\n- item two\n\n```\nblockx = 1\n```\n";
        // The whole reply comes in one piece, so no Markdown mark is split between two pieces.
        m_server->on("POST", "/v1/chat/completions", Response::sse({FirstChat::replyPiece(reply), "[DONE]"}));
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        page->setInputText(QStringLiteral("Show me Markdown"));
        page->sendMessage();
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->messages().size() == 2; }));
        // The reply's text document carries each form.
        QTextCharFormat bold, italic, code, strike, link;
        QVERIFY(TestKit::waitFor([&] {
            for (MarkdownView *view : page->findChildren<MarkdownView *>()) {
                QTextDocument *doc = view->document();
                for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
                    for (auto it = b.begin(); !it.atEnd(); ++it) {
                        // A fragment is a run of text with a single format, so the fragment that
                        // holds a marker word carries the format that word was drawn with.
                        const QString t = it.fragment().text();
                        if (t.contains(QLatin1String("boldx"))) bold = it.fragment().charFormat();
                        if (t.contains(QLatin1String("italx"))) italic = it.fragment().charFormat();
                        if (t.contains(QLatin1String("codex"))) code = it.fragment().charFormat();
                        if (t.contains(QLatin1String("strikex"))) strike = it.fragment().charFormat();
                        if (t.contains(QLatin1String("linkx"))) link = it.fragment().charFormat();
                    }
            }
            return bold.isValid() && italic.isValid() && code.isValid() && strike.isValid() && link.isValid();
        }));
        // The cast gives both sides the type int, as QCOMPARE wants equal types.
        QCOMPARE(bold.fontWeight(), int(QFont::Bold));
        QVERIFY(italic.fontItalic());
        QVERIFY(code.fontFixedPitch());
        QVERIFY(strike.fontStrikeOut());
        QVERIFY(link.isAnchor());
        shot(m_window.get(), QStringLiteral("first_hour_markdown_%1.png").arg(language));
    }

    // Every visible button of the five tabs, the chat page and its more menu either acts or is
    // disabled (or inactive) with a tooltip that says why. The list is printed.
    void everyControlActsOrSaysWhy() {
        // There is no _data slot for this test, so it runs once, and the language is passed in
        // directly.
        startApp(QStringLiteral("en"));
        // Problems are collected and not checked one by one, so a single run reports them all.
        QStringList problems, walked;
        auto walk = [&](QWidget *root, const QString &where) {
            for (QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
                // Skips buttons hidden within the root, and those in a window of their own, such
                // as a dialog that is a child of the page.
                if (!b->isVisibleTo(root) || b->window() != root->window()) continue;
                walked << where + QLatin1String(": ") + describe(b);
                const QString problem = controlProblem(b);
                if (!problem.isEmpty())
                    problems << where + QLatin1String(": ") + describe(b) + QLatin1String(" - ") + problem;
            }
        };
        const QList<std::pair<HomeTabs::Index, QString>> tabs = {{HomeTabs::Discovery, QStringLiteral("Discovery")},
                                                                 {HomeTabs::Roles, QStringLiteral("Roles")},
                                                                 {HomeTabs::Chat, QStringLiteral("Chat")},
                                                                 {HomeTabs::Story, QStringLiteral("Story")},
                                                                 {HomeTabs::Settings, QStringLiteral("Settings")}};
        for (const auto &[index, name] : tabs) {
            MyHomePage::current()->onTabTapped(index);
            // The settings load after the tab is shown. Walking earlier would check a page that is
            // not yet complete.
            if (index == HomeTabs::Settings) {
                QVERIFY(TestKit::waitFor(
                    [] { return ApiSettingsPage::current() && ApiSettingsPage::current()->isVisible(); }));
                wait(ApiSettingsPage::current()->waitInitialized());
            }
            QVERIFY(TestKit::flushEvents());
            walk(m_window.get(), name);
            shot(m_window.get(), QStringLiteral("first_hour_tab_%1.png").arg(name));
        }
        m_server->on("POST", "/v1/chat/completions", Response::sse({FirstChat::replyPiece("Hello there."), "[DONE]"}));
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        // The page is walked before and after a reply, because a finished exchange can add
        // controls and change the state of those already there.
        walk(page, QStringLiteral("Chat page"));
        page->setInputText(QStringLiteral("Hi"));
        page->sendMessage();
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->messages().size() == 2; }));
        QVERIFY(TestKit::flushEvents());
        walk(page, QStringLiteral("Chat page after a reply"));
        auto *more = page->findChild<QToolButton *>(QStringLiteral("more"));
        QVERIFY(more);
        more->click();
        QMenu *menu = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            menu = page->findChild<QMenu *>(QStringLiteral("chatMoreMenu"));
            return menu && menu->isVisible();
        }));
        // Menu entries are QAction objects and not buttons, so walk() does not see them and they
        // need checks of their own.
        for (QAction *a : menu->actions()) {
            if (a->isSeparator()) continue;
            auto *row = qobject_cast<QWidgetAction *>(a) ? qobject_cast<QWidgetAction *>(a)->defaultWidget() : nullptr;
            const QString entry = QStringLiteral("More menu: ") + a->objectName() + QLatin1Char('[') + a->text() +
                                  QLatin1Char(']') + (a->isEnabled() ? QString() : QStringLiteral(" disabled"));
            walked << entry;
            // The tooltip is read from the row's widget. A QAction without a tooltip gives its
            // text instead, so asking the action would never show that an explanation is absent.
            if (!a->isEnabled() && (!row || row->toolTip().isEmpty()))
                problems << entry + QStringLiteral(" - no tooltip");
            if (a->isEnabled() && !connected(a, QMetaMethod::fromSignal(&QAction::triggered)))
                problems << entry + QStringLiteral(" - nothing answers it");
        }
        shot(m_window.get(), QStringLiteral("first_hour_chat_menu.png"));
        menu->close();
        // Printed before the checks, so the list is in the log when they fail too. noquote() keeps
        // the line breaks readable.
        qInfo().noquote() << "Controls walked:\n  " + walked.join(QStringLiteral("\n  "));
        // With no buttons found there would be no problems either, so this lower bound keeps an
        // empty walk from passing.
        QVERIFY(walked.size() > 20);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Three configurations on the Settings tab's first show: the deck's cards each show their
    // name where they lie, and the sections below start under the deck.
    void apiDeckFirstShow() {
        startApp(QStringLiteral("en"));
        StorageService storage(Preferences::instance());
        Json list = Json::array();
        // Only "a" is active. The id is turned into a std::string for the comparison, because
        // comparing two char pointers would compare addresses and not text.
        for (const char *id : {"a", "b", "c"})
            list.push_back(Json{{"id", id},
                                {"name", std::string("Config ") + id},
                                {"apiSpec", "openai"},
                                {"apiKey", TestKit::markerSecret(42).toStdString()},
                                {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                {"chatModel", "m"},
                                {"isActive", std::string(id) == "a" ? "true" : "false"}});
        // Written before the Settings tab is first opened. The count of three below also means
        // that this list replaces the configuration stored by startApp() and is not added to it.
        wait(storage.apiConfigs().saveApiConfigs(list));
        MyHomePage::current()->onTabTapped(HomeTabs::Settings);
        QVERIFY(TestKit::waitFor([] { return ApiSettingsPage::current() && ApiSettingsPage::current()->isVisible(); }));
        wait(ApiSettingsPage::current()->waitInitialized());
        QVERIFY(TestKit::flushEvents());
        ApiSettingsPage *page = ApiSettingsPage::current();
        const QList<QWidget *> cards = page->deck()->cards();
        QCOMPARE(cards.size(), 3);
        // The heading of the section under the deck; its top edge is the line that no card may
        // cross.
        auto *window = page->findChild<QWidget *>(QStringLiteral("WindowHeading"));
        QVERIFY(window);
        // The expanded deck's height reaches the page's layout on its next pass.
        const auto clear = [&] {
            // Cards and heading have different parents, so both are mapped to the page before they
            // are compared. With the heading at y 300, a card at y 60 may be 240 high (60 + 240 =
            // 300), but not 241.
            const int below = window->mapTo(page, QPoint(0, 0)).y();
            return std::all_of(cards.begin(), cards.end(),
                               [&](QWidget *card) { return card->mapTo(page, QPoint(0, card->height())).y() <= below; });
        };
        QVERIFY(TestKit::waitFor(clear));
        for (QWidget *card : cards) {
            // Full width, and above the next section rather than over it.
            QCOMPARE(card->width(), card->parentWidget()->width());
        }
        shot(m_window.get(), QStringLiteral("first_hour_api_deck.png"));
    }

    void roleEditorAdvancedFits_data() { languages_data(); }
    void roleEditorAdvancedFits() {
        QFETCH(QString, language);
        startApp(language);
        // The window's first size on a new start.
        m_window->resize(400, 800);
        // No role is passed, so the editor opens for a new one, and the callback ignores whatever
        // would be saved.
        RoleConfigDialog *editor = RoleConfigDialog::open(m_window.get(), std::nullopt, [](const Json &) {});
        QVERIFY(editor);
        QVERIFY(TestKit::waitFor([&] { return editor->isVisible(); }));
        auto *advanced = editor->findChild<QAbstractButton *>(QStringLiteral("roleEditorAdvanced"));
        QVERIFY(advanced);
        advanced->click();
        auto *scroll = editor->findChild<QScrollArea *>(QStringLiteral("roleEditorScroll"));
        QVERIFY(scroll);
        QVERIFY(TestKit::flushEvents());
        // The opened section has made the content taller than the viewport, so the vertical bar
        // may now take some of the width. That is the case to check; without the wait the closed
        // layout could be measured.
        QVERIFY(TestKit::waitFor([&] { return scroll->widget()->height() > scroll->viewport()->height(); }));
        // A failure prints the two widths: content 420 and viewport 385 would mean the fields need
        // 35 pixels too many.
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("content %1, viewport %2")
                                .arg(scroll->widget()->minimumSizeHint().width())
                                .arg(scroll->viewport()->width())));
        // A bar can also be hidden by policy while the content is cut off, so the width is
        // compared as well.
        QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
        // Multi-line fields show at least three lines.
        for (auto *field : editor->findChildren<QPlainTextEdit *>(QStringLiteral("TextareaField"))) {
            // Fields in parts that are not shown have no laid-out height to judge.
            if (!field->isVisibleTo(editor)) continue;
            // With a line spacing of 17 pixels a field must be at least 51 high. The placeholder
            // text names the field that fails.
            QVERIFY2(field->height() >= 3 * field->fontMetrics().lineSpacing(), qPrintable(field->placeholderText()));
        }
        shot(editor->window(), QStringLiteral("first_hour_role_editor_%1.png").arg(language));
    }
};

KOVRA_TEST_MAIN(TestFirstHourScreen)
#include "tst_first_hour_screen.moc"
