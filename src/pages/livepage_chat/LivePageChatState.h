#pragma once
// The LivePages of one chat page: the page's cache of configurations by slug (filled by the
// pipeline's loads and the picker, used by the pinned bar), the pins (the chat record's
// `livepage_pinned_slugs`, in order), the picker and the opening of a page with the chat's
// last data for it (else its demo data, else {"preview": true}) and its environment.

#include "core/Json.h"
#include "services/livepage/LivePageConfig.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ChatDetailPage;
class LivePagePinnedBar;

class LivePageChatState : public QObject {
    Q_OBJECT
public:
    explicit LivePageChatState(ChatDetailPage &page);

    // The demo data as an object; {"preview": true} when absent, blank, unreadable or no object.
    static Json parseDataDemo(const LivePageConfig &page);
    // The chat's last data for the page (its data file), else the demo data.
    QCoro::Task<Json> lastDataOrDemo(LivePageConfig page);
    // The {role, mask} environment of the chat, pictures as file: addresses.
    Json chatEnvironment() const;

    // Every stored page into the cache (replacing entries of the same slug).
    QCoro::Task<> loadAll();
    // Only the pinned pages into the cache; nothing is removed.
    QCoro::Task<> loadPinned();
    QCoro::Task<> openPicker();
    QCoro::Task<> open(LivePageConfig page);
    // Pins or unpins the page and stores the chat record (a failure is logged; the pin stays
    // changed on the page).
    QCoro::Task<> togglePin(LivePageConfig page);
    // Pages changed elsewhere: their entries leave the cache; the pins are looked up again.
    void forget(const QStringList &slugs);

    const QStringList &pinned() const { return m_pinned; }
    const QHash<QString, LivePageConfig> &configs() const { return m_configs; }
    LivePagePinnedBar *bar() const { return m_bar; }

private:
    void updateBar();
    void readPins();

    QPointer<ChatDetailPage> m_page;
    QHash<QString, LivePageConfig> m_configs;
    QStringList m_pinned;
    LivePagePinnedBar *m_bar = nullptr;
};
