#pragma once
// The start-up wiring that a new user's first chat walks through, as the application's main()
// does it: the locale and the shared texts, the Roles tab's features, the Chat tab, the
// new-chat dialog and the chat page, shown again rather than built twice, on the navigator
// that holds the caller.

#include "ScreenShots.h"
#include "core/Json.h"
#include "l10n/LocaleService.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/roles/RoleFeatures.h"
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
