/*
 * Connects LivePages to the chat pages. For a chat page, the registered callback creates a state
 * object that serves the picker command, the page's requests for pinned or all LivePages, and
 * change notices that make it forget the named slugs. Separately, one opener handles LivePages
 * named in replies.
 */
#include "pages/livepage_chat/LivePageChatFeature.h"

#include "core/FireAndForget.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/livepage_chat/LivePageChatState.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/livepage/LivePageChanges.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/livepage/LivePageOverlayDialog.h"

#include <QApplication>
#include <QPointer>

void LivePageChatFeature::registerFeature() {
    ChatFeatureRegistry::registerFeature(kCommand, [](ChatDetailPage &page, ChatPipeline &) {
        auto *state = new LivePageChatState(page);
        QPointer<LivePageChatState> guard(state);
        // The connections end with the state, their context object, but the command callback does
        // not, so it relies on this pointer turning null.
        page.commands().set(kCommand, [guard] {
            if (guard) fireAndForget(guard->openPicker());
        });
        QObject::connect(&page, &ChatDetailPage::livePagesRequested, state, [guard](bool pinnedOnly) {
            if (!guard) return;
            fireAndForget(pinnedOnly ? guard->loadPinned() : guard->loadAll());
        });
        QObject::connect(&LivePageChanges::instance(), &LivePageChanges::changed, state,
                         [guard](const QStringList &slugs) {
                             if (guard) guard->forget(slugs);
                         });
    });
    // A page named in a reply opens over its chat with the chat's environment.
    ChatPageMedia::registerLivePageOpener([](Json request) {
        const auto id = request.find("chatId");
        const QString chatId = id != request.end() && id->is_string() ? toQString(id->get_ref<const std::string &>())
                                                                      : QString();
        // Without a usable chatId or a page for that chat, the request goes on without an
        // environment added here, over the active window.
        ChatDetailPage *page = chatId.isEmpty() ? nullptr : ChatDetailPage::instanceFor(chatId);
        if (page) request["environment"] = ChatMessageList::environmentFor(page->chatRecord());
        LivePageOverlayDialog::openRequest(page ? static_cast<QWidget *>(page) : QApplication::activeWindow(), request);
    });
}
