/*
 * Connects the chat page's commands to the screens and dialogs behind them and brings edited
 * records back into the page. attach() fills the page's command table with handlers that hold only
 * weak references, so a handler run after the page is gone does nothing. Edits from the settings
 * screen and the prompt picker take one path: change a copy of the page's record, store it through
 * ChatMetaManager, then apply it to the page. The page can be destroyed during any co_await, so
 * the coroutines hold it in a QPointer and check it before touching it again.
 */
#include "pages/chat_tools/ChatEntriesFeature.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_tools/ChatSearchPage.h"
#include "pages/chat_tools/ContextDebugDialog.h"
#include "pages/chat_tools/FeedbackDialog.h"
#include "pages/chat_tools/ScreenshotPreviewPage.h"
#include "pages/chat_tools/ToolsPageBar.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatCommands.h"
#include "services/chat/page/ChatEntryAppearance.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/prompts/InjectedPromptsManager.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

const QString ChatEntriesFeature::kName = QStringLiteral("chat_entries");

namespace {

const QString kEventBookRoute = QStringLiteral("/chat_event_book");
const QString kNotebookRoute = QStringLiteral("/creator/notebook");
const QString kMemoryRoute = QStringLiteral("/memory_management");

// Turns a page's destruction into a signal a coroutine can wait for; queued, so the waiter
// resumes after the destruction has finished.
class PageGone : public QObject {
    Q_OBJECT
public:
    // This object is the context of the connection, so destroying the waiter also drops the
    // connection and a queued call not yet delivered.
    explicit PageGone(QObject *page) {
        connect(
            page, &QObject::destroyed, this, [this] { emit gone(); }, Qt::QueuedConnection);
    }
signals:
    void gone();
};

// Answers an empty string for a non-object, a missing key or a value that is not a string, so
// callers need only test isEmpty().
QString textOf(const Json &m, const char *key) {
    if (!m.is_object()) return {};
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Answers an object in every case, which lets lookups be chained: without a "role" in the record,
// textOf(mapOf(record, "role"), "name") is simply empty.
Json mapOf(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : Json::object();
}

// Numbers stored as text do not count: 18 gives 18.0, while "18" gives no value.
std::optional<double> numberOf(const Json &record, const char *key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Pausing and resuming the background videos never fails an entry.
void pauseVideos(ChatDetailPage *page) {
    try {
        // A null page and a page without background media both end here with nothing done.
        if (ChatBackgroundMedia *media = page ? page->backgroundMedia() : nullptr) media->pauseVideos();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat entries - pausing the videos failed:" << e.what();
    }
}

void resumeVideos(ChatDetailPage *page) {
    try {
        if (ChatBackgroundMedia *media = page ? page->backgroundMedia() : nullptr) media->resumeVideos();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat entries - resuming the videos failed:" << e.what();
    }
}

void pushRoute(ChatDetailPage *page, const QString &route, const Json &arguments) {
    AppNavigator *nav = AppNavigator::of(page);
    if (nav) nav->pushNamed(route, arguments);
}

Json chatIdArgument(const ChatDetailPage &page) {
    Json args = Json::object();
    // An empty chat id is sent as "0".
    args["chatId"] = fromQString(page.chatId().isEmpty() ? QStringLiteral("0") : page.chatId());
    return args;
}

// The page that hosts the per-chat injected prompt picker.
QWidget *promptsHost(const QSet<QString> &enabled, InjectedPromptsManager::OnChanged onChanged) {
    auto *host = new QWidget;
    host->setObjectName(QStringLiteral("injectedPromptsHost"));
    host->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the gradient off the child widgets. Its black goes from alpha 200 at
    // the top to 140 at the bottom, so the lower part lets more through.
    host->setStyleSheet(QStringLiteral("#injectedPromptsHost { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                       "stop:0 rgba(0,0,0,200), stop:1 rgba(0,0,0,140)); }"));
    auto *v = new QVBoxLayout(host);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(ToolsPageBar::make(host, L("提示词注入管理", "Injected prompts manager")));
    v->addWidget(new InjectedPromptsManager(enabled, std::move(onChanged), host), 1);
    return host;
}

} // namespace

void ChatEntriesFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &ChatEntriesFeature::attach); }

void ChatEntriesFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatDetailPage> owner(&page);
    // The handlers stay in the page's table; a shared pointer in them would keep the pipeline
    // alive as long as the table.
    std::weak_ptr<ChatPipeline> weak = pipeline.weak_from_this();
    ChatCommands::Table &table = page.commands();
    table.set(ChatCommands::kManagement, [owner, weak] {
        // lock() gives a shared pointer that is passed on by value, so the pipeline lives at least
        // until the coroutine ends.
        if (auto p = weak.lock(); owner && p) fireAndForget(openChatManagement(owner, p));
    });
    table.set(QStringLiteral("prompts"), [owner] {
        if (owner) fireAndForget(openInjectedPrompts(owner));
    });
    // Routes are looked up once, here. A route registered after attach() gets no command on this
    // page, which holds for the three route checks.
    if (AppNavigator::hasRoute(kEventBookRoute)) {
        table.set(QStringLiteral("eventbook"), [owner] {
            if (owner) fireAndForget(openEventBook(owner));
        });
    }
    if (AppNavigator::hasRoute(kNotebookRoute)) {
        table.set(QStringLiteral("notebook"), [owner] {
            if (owner) pushRoute(owner, kNotebookRoute, chatIdArgument(*owner));
        });
    }
    if (AppNavigator::hasRoute(kMemoryRoute)) {
        table.set(QStringLiteral("memory"), [owner] {
            if (owner) pushRoute(owner, kMemoryRoute, chatIdArgument(*owner));
        });
    }
    table.set(QStringLiteral("search"), [owner] {
        if (owner) openSearch(owner);
    });
    table.set(QStringLiteral("share"), [owner] {
        if (owner) openShare(owner);
    });
    table.set(QStringLiteral("feedback"), [owner] {
        if (owner) FeedbackDialog::open(owner, owner->chatRecord());
    });
    table.set(QStringLiteral("debug"), [owner] {
        if (owner) fireAndForget(ContextDebugDialog::show(owner, ChatContextDebug::lastContextMessages));
    });
}

// Lays the edited keys over the current record, with exceptions for some keys. For example,
// current {a: 1, pinned_buttons: [x], role: R} and edited {a: 2, pinned_buttons: []} give {a: 2,
// pinned_buttons: [x], messages: []}.
Json ChatEntriesFeature::mergeEdited(const Json &current, const Json &edited) {
    Json copy = current.is_object() ? current : Json::object();
    const auto pinned = copy.find("pinned_buttons");
    // Copied by value because the loop below may overwrite the entry. If the current record has no
    // pinned buttons, those of the edited record stay.
    const std::optional<Json> remembered = pinned != copy.end() ? std::optional<Json>(*pinned) : std::nullopt;
    if (edited.is_object())
        for (const auto &item : edited.items()) copy[item.key()] = item.value();
    if (remembered) copy["pinned_buttons"] = *remembered;
    // An overlay cannot remove anything, so a role or mask missing from the edited record is
    // erased explicitly. Other keys missing there keep their current value.
    if (!edited.is_object() || !edited.contains("role")) copy.erase("role");
    if (!edited.is_object() || !edited.contains("mask")) copy.erase("mask");
    copy["messages"] = Json::array();
    return copy;
}

QCoro::Task<> ChatEntriesFeature::handBack(ChatDetailPage *pageIn, std::shared_ptr<ChatPipeline> pipeline, Json edited) {
    QPointer<ChatDetailPage> page(pageIn);
    if (!page || !pipeline) co_return;
    Json copy = mergeEdited(page->chatRecord(), edited);
    // Stored before it is applied, so if storing throws, the page keeps its old record.
    co_await ChatMetaManager::instance().updateChatRecord(copy);
    if (!page) co_return;
    page->applyChatRecord(copy);
    // Fetched before the next wait, so the refresh at the end works through this shared pointer
    // and need not touch the page.
    std::shared_ptr<MessageManager> manager = page->messageManager();
    // The chat and summary services from the edited API map (agent mode with the chat's
    // tools; what they replace is disposed), and the switches of the edited record.
    co_await page->setUpServices();
    // The manager is passed as a parameter, which is copied into the coroutine's frame. A capture
    // would die with the temporary lambda while the coroutine may still be suspended.
    if (manager)
        fireAndForget([](std::shared_ptr<MessageManager> m) -> QCoro::Task<> { co_await m->refreshMessages(); }(manager));
}

QCoro::Task<> ChatEntriesFeature::openChatManagement(ChatDetailPage *pageIn, std::shared_ptr<ChatPipeline> pipeline) {
    QPointer<ChatDetailPage> page(pageIn);
    const FeatureOpeners::ConversationSettings open = FeatureOpeners::conversationSettings();
    if (!page || !open) co_return;
    pauseVideos(page);
    // Shared with the callback, which may be destroyed later than this coroutine's frame.
    auto reloaded = std::make_shared<bool>(false);
    FeatureOpeners::ConversationCallbacks callbacks;
    std::weak_ptr<ChatPipeline> weak = pipeline;
    // Live changes and the final submit both go through handBack(), so each stores the record and
    // sets up the services again.
    auto submit = [page, weak](Json edited) {
        if (auto p = weak.lock(); page && p) fireAndForget(handBack(page, p, std::move(edited)));
    };
    callbacks.onLive = submit;
    callbacks.onSubmit = submit;
    callbacks.onReset = [page] {
        if (page) fireAndForget(page->resetChat());
    };
    callbacks.onClosedWithTrue = [reloaded] { *reloaded = true; };
    QWidget *screen = open(page, page->chatRecord(), std::move(callbacks));
    if (screen) {
        // There is no suspension between opening the screen and this connection, so its queued
        // signal cannot arrive before the wait starts. Without a screen the wait is skipped and
        // the videos resume at once.
        auto waiter = std::make_unique<PageGone>(screen);
        co_await qCoro(waiter.get(), &PageGone::gone);
    }
    if (!page) co_return;
    resumeVideos(page);
    // A topic reloaded from the archive: the stored messages are shown at once.
    if (*reloaded) {
        std::shared_ptr<MessageManager> manager = page->messageManager();
        if (manager) co_await manager->refreshMessages();
    }
}

QCoro::Task<> ChatEntriesFeature::openInjectedPrompts(ChatDetailPage *pageIn) {
    QPointer<ChatDetailPage> page(pageIn);
    if (!page) co_return;
    const QSet<QString> enabled = InjectedPromptsManager::enabledIdsOf(page->chatRecord());
    auto onChanged = [page](const QSet<QString> &ids) {
        if (!page) return;
        // Page and ids travel as parameters and not as captures, because the lambda object is gone
        // once the coroutine first suspends.
        fireAndForget([](QPointer<ChatDetailPage> p, QSet<QString> idSet) -> QCoro::Task<> {
            if (!p) co_return;
            // Read at the moment of the change, not when the picker opened, so edits applied to
            // the page in between are kept.
            Json copy = p->chatRecord();
            // Starts from the existing config so that its other keys survive; a missing config
            // becomes an empty object.
            Json config = mapOf(copy, "config");
            Json list = Json::array();
            QStringList sorted(idSet.begin(), idSet.end());
            // A QSet has no fixed order. Sorting makes the same choice give the same list, so {b,
            // a} is stored as [a, b].
            sorted.sort();
            for (const QString &id : sorted) list.push_back(fromQString(id));
            config["enabledPromptIds"] = list;
            copy["config"] = config;
            co_await ChatMetaManager::instance().updateChatRecord(copy);
            if (p) p->applyChatRecord(copy);
        }(page, ids));
    };
    co_await ScreenHost::show(page, promptsHost(enabled, std::move(onChanged)), QString());
}

QCoro::Task<> ChatEntriesFeature::openEventBook(ChatDetailPage *pageIn) {
    QPointer<ChatDetailPage> page(pageIn);
    AppNavigator *nav = page ? AppNavigator::of(page) : nullptr;
    if (!nav) co_return;
    Json args = Json::object();
    args["chatRecord"] = page->chatRecord();
    QWidget *screen = nav->pushNamed(kEventBookRoute, args);
    if (screen) {
        auto waiter = std::make_unique<PageGone>(screen);
        co_await qCoro(waiter.get(), &PageGone::gone);
    }
    if (!page) co_return;
    // The event book stores its choices in the stored record.
    StorageService storage(Preferences::instance());
    // Read again from storage because the page's own record does not yet have what was chosen on
    // the other screen.
    Json record = co_await storage.chats().getChatRecord(page->chatId());
    // A stored record that is not an object leaves the page as it was.
    if (!page || !record.is_object()) co_return;
    record.erase("messages");
    page->applyChatRecord(std::move(record));
}

void ChatEntriesFeature::openSearch(ChatDetailPage *page) {
    // A reference is enough here, since this function never suspends and the parameters are filled
    // before the screen is shown.
    const Json &record = page->chatRecord();
    ChatSearchParams p;
    p.chatId = page->chatId();
    const QString roleName = textOf(mapOf(record, "role"), "name");
    p.roleName = roleName.isEmpty() ? L("助手", "Assistant") : roleName;
    const QString userName = textOf(mapOf(record, "mask"), "name");
    p.userName = userName.isEmpty() ? L("用户", "User") : userName;
    // Stays without a value when the record has no numeric size; openShare() uses 16 in that case.
    p.fontSize = numberOf(record, "font_size");
    p.appearance = ChatEntryAppearance::forSearch(record);
    fireAndForget(ScreenHost::show(page, new ChatSearchPage(std::move(p)), QString()));
}

void ChatEntriesFeature::openShare(ChatDetailPage *page) {
    if (page->messages().empty()) {
        ToastUtils::showWarning(L("对话为空，无法截图", "Chat is empty, cannot screenshot"));
        return;
    }
    const Json &record = page->chatRecord();
    ScreenshotPreviewParams p;
    p.chatId = page->chatId();
    const QString roleId = textOf(mapOf(record, "role"), "id");
    // Set only for a non-empty id, so a chat without a role leaves the parameter at its default.
    if (!roleId.isEmpty()) p.roleId = roleId;
    p.pageSize = MessageManager::globalPageSize();
    p.fontSize = numberOf(record, "font_size").value_or(16);
    p.appearance = ChatEntryAppearance::forShare(record);
    fireAndForget(ScreenHost::show(page, new ScreenshotPreviewPage(std::move(p)), QString()));
}

#include "ChatEntriesFeature.moc"
