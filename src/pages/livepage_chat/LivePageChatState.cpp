/*
 * Keeps the LivePages of one chat page in step with three places: the pins in the page's settings
 * and chat record, a cache of configurations by slug, and the pinned bar. Loads and the picker
 * fill the cache, and updateBar then joins pins and cache into the bar's items. A click in the bar
 * or the picker ends in open, which gathers data, environment and API settings for the overlay.
 * The coroutines hold a QPointer to this object and test it after a wait, because the chat page,
 * which owns this object, may be gone by then.
 */
#include "pages/livepage_chat/LivePageChatState.h"

#include "core/FireAndForget.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/livepage_chat/LivePagePickerDialog.h"
#include "pages/livepage_chat/LivePagePinnedBar.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/livepage/LivePageDataFile.h"
#include "services/livepage/LivePageManager.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/livepage/LivePageOverlayDialog.h"
#include "widgets/navigation/AppNavigator.h"

#include <QDebug>

namespace {
// The exception text passes through redactSecrets before it reaches the log, since messages from
// storage or parsing may quote stored content.
void logFailure(const QString &what, const std::exception &e) {
    qDebug().noquote() << what + redactSecrets(QString::fromUtf8(e.what()));
}
} // namespace

LivePageChatState::LivePageChatState(ChatDetailPage &page) : QObject(&page), m_page(&page) {
    setObjectName(QStringLiteral("livePageChatState"));
    QPointer<LivePageChatState> self(this);
    // The bar gets a callback instead of a pointer to this class; the QPointer turns a click into
    // nothing once this object is destroyed.
    m_bar = new LivePagePinnedBar([self](const LivePageConfig &config) {
        if (self) fireAndForget(self->open(config));
    });
    page.setLivePageBar(m_bar);
    readPins();
}

// Replaces the pins with those in the page's settings, so settings must be current before a call;
// togglePin updates them first for this reason.
void LivePageChatState::readPins() {
    if (m_page) m_pinned = m_page->settings().pinnedLivePageSlugs;
}

// Only a JSON object is passed on. For example, the demo text "[1,2]" parses but is an array, so
// the result is {"preview": true}, the same as for blank text.
Json LivePageChatState::parseDataDemo(const LivePageConfig &page) {
    Json preview = Json::object();
    preview["preview"] = true;
    const QString demo = page.dataDemo().value_or(QString());
    if (demo.trimmed().isEmpty()) return preview;
    const std::optional<Json> value = parseOutsideJson(demo, 16 * 1024 * 1024);
    if (!value || !value->is_object()) return preview;
    return *value;
}

// Without a page the chat id is empty. The page is taken by value because the coroutine still
// needs it for the demo data after the wait.
QCoro::Task<Json> LivePageChatState::lastDataOrDemo(LivePageConfig page) {
    const QString chatId = m_page ? m_page->chatId() : QString();
    std::optional<Json> last = co_await LivePageDataFile::loadFromTempFile(chatId, page.slug());
    if (last) co_return *last;
    co_return parseDataDemo(page);
}

Json LivePageChatState::chatEnvironment() const {
    return m_page ? ChatMessageList::environmentFor(m_page->chatRecord()) : Json::object();
}

QCoro::Task<> LivePageChatState::loadAll() {
    QPointer<LivePageChatState> self(this);
    try {
        LivePageManager manager(Preferences::instance());
        const QList<LivePageConfig> pages = co_await manager.getAllLivePages();
        if (!self || !m_page || !m_page->isMounted()) co_return;
        // Inserting replaces an entry of the same slug but removes none, so slugs that are no
        // longer stored stay cached until forget drops them.
        for (const LivePageConfig &p : pages) m_configs.insert(p.slug(), p);
        updateBar();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("加载LivePage失败: "), e);
    }
}

QCoro::Task<> LivePageChatState::loadPinned() {
    QPointer<LivePageChatState> self(this);
    try {
        // The pins are read again before the wait, so the filter below uses the settings' current
        // list and not the one from construction.
        readPins();
        LivePageManager manager(Preferences::instance());
        const QList<LivePageConfig> pages = co_await manager.getAllLivePages();
        if (!self || !m_page || !m_page->isMounted()) co_return;
        for (const LivePageConfig &p : pages)
            if (m_pinned.contains(p.slug())) m_configs.insert(p.slug(), p);
        updateBar();
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("加载置顶LivePage失败: "), e);
    }
}

// The bar is redrawn at once without the dropped entries, so no button keeps opening an outdated
// configuration while the reload runs. A slug that is pinned but no longer stored stays in
// m_pinned and is skipped by itemsOf.
void LivePageChatState::forget(const QStringList &slugs) {
    for (const QString &slug : slugs) m_configs.remove(slug);
    updateBar();
    fireAndForget(loadPinned());
}

void LivePageChatState::updateBar() {
    if (m_bar) m_bar->setItems(LivePagePinnedBar::itemsOf(m_pinned, m_configs));
}

QCoro::Task<> LivePageChatState::openPicker() {
    QPointer<LivePageChatState> self(this);
    LivePageManager manager(Preferences::instance());
    const QList<LivePageConfig> pages = co_await manager.getAllLivePages();
    if (!self || !m_page || !m_page->isMounted()) co_return;
    // The cache is filled before the picker opens, so the bar already shows current names and
    // icons when the user starts to pin.
    for (const LivePageConfig &p : pages) m_configs.insert(p.slug(), p);
    updateBar();
    LivePagePickerDialog::Hooks hooks;
    hooks.isPinned = [self](const QString &slug) { return self && self->m_pinned.contains(slug); };
    hooks.togglePin = [self](LivePageConfig page) -> QCoro::Task<> {
        if (self) co_await self->togglePin(std::move(page));
    };
    hooks.open = [self](const LivePageConfig &page) {
        if (self) fireAndForget(self->open(page));
    };
    // The manage hook needs the page and not this object, so it holds its own QPointer to the
    // page.
    QPointer<ChatDetailPage> owner = m_page;
    hooks.manage = [owner] {
        if (!owner) return;
        if (AppNavigator *nav = AppNavigator::of(owner)) nav->pushNamed(LivePagePickerDialog::kManageRoute);
    };
    auto *picker = new LivePagePickerDialog(pages, std::move(hooks), m_page->window());
    picker->open();
}

QCoro::Task<> LivePageChatState::open(LivePageConfig page) {
    QPointer<LivePageChatState> self(this);
    const Json data = co_await lastDataOrDemo(page);
    // The data load may outlast the page, and an unmounted page must not raise an overlay.
    if (!self || !m_page || !m_page->isMounted()) co_return;
    LivePageOverlayInputs in;
    in.slug = page.slug();
    in.name = page.name();
    in.htmlCode = page.htmlCode();
    in.data = data;
    in.chatId = m_page->chatId();
    in.chatEnvironment = chatEnvironment();
    const Json &record = m_page->chatRecord();
    // The chat's "api" entry is passed on only if it is an object; otherwise apiConfig keeps its
    // default.
    if (const auto it = record.find("api"); it != record.end() && it->is_object()) in.apiConfig = *it;
    LivePageOverlayDialog::open(m_page, std::move(in));
}

// Changes memory and the page's settings before the record is stored, so a second toggle during
// the wait starts from the new pins. Pinning appends, so with "a, b" pinned, toggling "c" gives
// "a, b, c" and toggling "a" then gives "b, c".
QCoro::Task<> LivePageChatState::togglePin(LivePageConfig page) {
    QPointer<LivePageChatState> self(this);
    if (!m_page) co_return;
    if (m_pinned.contains(page.slug())) m_pinned.removeAll(page.slug());
    else m_pinned.append(page.slug());
    ChatPageSettings settings = m_page->settings();
    settings.pinnedLivePageSlugs = m_pinned;
    m_page->updateSettings(std::move(settings));
    Json record = m_page->chatRecord();
    Json list = Json::array();
    for (const QString &slug : std::as_const(m_pinned)) list.push_back(fromQString(slug));
    record["livepage_pinned_slugs"] = list;
    record["updated_at"] = fromQString(Clock::nowText());
    QPointer<ChatDetailPage> owner = m_page;
    try {
        co_await owner->storeRecord(record);
    } catch (const std::exception &e) {
        logFailure(QStringLiteral("保存LivePage置顶失败: "), e);
    }
    if (!self || !owner) co_return;
    // A newly pinned page may not be cached yet, and itemsOf skips slugs without a configuration,
    // so the insert must come before updateBar.
    m_configs.insert(page.slug(), page);
    updateBar();
}
