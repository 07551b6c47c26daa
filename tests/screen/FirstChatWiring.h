#pragma once
// The start-up wiring that a new user's first chat walks through, as the application's main()
// does it: the locale and the shared texts, the Roles tab's features, the Chat tab, the
// new-chat dialog and the chat page, shown again rather than built twice, on the navigator
// that holds the caller. FirstChat:: holds the steps such tests share: the main window shown
// on its tabs, the chat page ready, and the local model server's replies.

#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "l10n/LocaleService.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/home/MyHomePage.h"
#include "pages/roles/RoleFeatures.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/HomeTabs.h"

inline void wireFirstChat() {
    LocaleService::instance().initialize();
    ScreenShots::setUp();
    registerRoleFeatures();
    HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
    ChatLaunchers::setNewChat([](QWidget *, QString roleId) { return ChatRecordDialog::ask(roleId); });
    // As main.cpp opens a chat: a new page is built in the navigator's page host.
    ChatLaunchers::setOpenChat([](QWidget *context, const Json &record) {
        AppNavigator *nav = AppNavigator::of(context);
        if (const ChatDetailPage *live = ChatDetailPage::instanceFor(str(record, "id"));
            live && nav && nav->isAncestorOf(live))
            return;
        ChatDetailPage *page = ChatDetailPage::open(record, nav ? nav->pageHost() : nullptr);
        if (!page || !nav) return;
        nav->push(page);
    });
}

namespace FirstChat {

// The main window at that size, shown on its tabs (the privacy notice accepted before).
inline bool showHome(MainWindow &window, QSize size) {
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    window.startRoot(QColor::fromRgba(0xFFD4AF37));
    return TestKit::waitFor([] { return MyHomePage::current(); });
}

// The chat page the window shows once it is set up to send; nullptr when it never is.
inline ChatDetailPage *shownChatPage(MainWindow &window) {
    ChatDetailPage *page = nullptr;
    const bool shown = TestKit::waitFor([&] {
        page = window.findChild<ChatDetailPage *>();
        return page && page->isVisible() && page->isSetUp() && page->pipeline()->chatService();
    });
    return shown ? page : nullptr;
}

// A new user's start on a fresh data root: the privacy notice accepted, and the local model
// server's configuration of that name (the kit's marker secret as its key) stored as the one
// configuration.
inline void acceptAndStoreLocalServer(const TestKit::FakeHttpServer &server, const QString &name) {
    Preferences &prefs = Preferences::instance();
    prefs.setBool(QStringLiteral("has_accepted_privacy"), true);
    StorageService storage(prefs);
    TestKit::wait(storage.apiConfigs().saveApiConfigs(
        Json::array({Json{{"id", "local"},
                          {"name", fromQString(name)},
                          {"apiSpec", "openai"},
                          {"apiKey", TestKit::markerSecret(40).toStdString()},
                          {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                          {"chatModel", "local-model"},
                          {"isActive", "true"}}})));
}

// One piece of a streamed reply as the local model server sends it.
inline QByteArray replyPiece(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

// A reply in forty pieces ("word0 word1 ..."), each a write of its own 200 ms after the last:
// eight seconds unless stopped.
inline TestKit::Response slowReply() {
    QList<QByteArray> events;
    for (int i = 0; i < 40; ++i) events << replyPiece(QStringLiteral("word%1 ").arg(i));
    QList<int> cuts;
    int at = 0;
    for (const QByteArray &event : std::as_const(events))
        cuts << (at += int(TestKit::Response::sseBody({event}).size()));
    events << "[DONE]";
    return TestKit::Response::sse(events, cuts, false, 200);
}

} // namespace FirstChat
