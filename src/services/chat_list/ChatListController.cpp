#include "services/chat_list/ChatListController.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/ChatListLogic.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <deque>

namespace {
// A database failure in words (its SQLite text only logged), any other as "Exception: " and its text.
QString errorText(const std::exception &e) { return shownFailureText(e, QStringLiteral("Exception: ")); }

const std::string &idOf(const Json &summary) {
    static const std::string none;
    if (!summary.is_object()) return none;
    const auto it = summary.find("id");
    return it != summary.end() && it->is_string() ? it->get_ref<const std::string &>() : none;
}

// Whether a summary holds the head's values (then its details still belong to it).
bool sameHead(const Json &head, const Json &summary) {
    if (!summary.is_object()) return false;
    for (const char *key : {"title", "created_at", "updated_at", "is_group_chat", "is_pinned"}) {
        const auto a = head.find(key);
        const auto b = summary.find(key);
        if (a == head.end() || b == summary.end() || *a != *b) return false;
    }
    return true;
}

// Whether a summary holds the record details of a head (role, roles).
bool sameRecordDetails(const Json &record, const Json &summary) {
    if (!summary.is_object()) return false;
    const auto role = summary.find("role");
    if (role == summary.end() || *role != record.at("role")) return false;
    const auto roles = summary.find("roles");
    const auto given = record.find("roles");
    if ((roles == summary.end()) != (given == record.end())) return false;
    return given == record.end() || *roles == *given;
}

} // namespace

ChatListController::ChatListController(QObject *parent) : QObject(parent) {}

ChatListController::~ChatListController() {
    if (!m_listenerInstalled) return;
    ChatMetaManager::instance().onChatRecordsChanged = nullptr;
    ChatMetaManager::instance().onChatRecordChanged = nullptr;
}

std::optional<size_t> ChatListController::indexOf(const std::string &id) const {
    if (m_indexStale) {
        m_index.clear();
        m_index.reserve(m_chatRecords.size());
        for (size_t i = 0; i < m_chatRecords.size(); ++i) m_index.emplace(idOf(m_chatRecords[i]), i);
        m_indexStale = false;
    }
    const auto it = m_index.find(id);
    if (it == m_index.end()) return std::nullopt;
    return it->second;
}

const Json *ChatListController::find(const QString &id) const {
    const auto at = indexOf(fromQString(id));
    return at ? &m_chatRecords[*at] : nullptr;
}

ChatListController::Place ChatListController::placeOf(const Json &summary, qint64 rowId) {
    Place p;
    p.pinned = ChatListLogic::isPinned(summary);
    p.rowId = rowId;
    p.revision = m_nextRevision++;
    const auto it = summary.is_object() ? summary.find("updated_at") : summary.end();
    if (summary.is_object() && it != summary.end() && it->is_string()) {
        const std::string &text = it->get_ref<const std::string &>();
        auto known = m_times.find(text);
        if (known == m_times.end()) known = m_times.emplace(text, TimeText::toEpochMicros(toQString(text))).first;
        p.when = known->second;
    }
    return p;
}

ChatListController::Place ChatListController::placeOf(const DbChatSummaries::Head &head) {
    Place p;
    p.pinned = ChatListLogic::isPinned(*head.summary);
    p.rowId = head.rowId;
    p.revision = m_nextRevision++;
    p.when = head.updatedMicros;
    p.fingerprint = head.fingerprint;
    return p;
}

// The order of ChatMetaManager::sortedForDisplay over the table's order.
bool ChatListController::before(const Place &a, const Place &b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.when && b.when && *a.when != *b.when) return *a.when > *b.when;
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    return a.rowId < b.rowId;
}

void ChatListController::setList(std::vector<std::pair<Json, Place>> entries, bool same) {
    m_chatRecords.clear();
    m_order.clear();
    m_chatRecords.reserve(entries.size());
    m_order.reserve(entries.size());
    for (auto &[summary, place] : entries) {
        m_chatRecords.push_back(std::move(summary));
        m_order.push_back(place);
    }
    m_detailed.assign(m_chatRecords.size(), true);
    if (same) return; // the ids keep their places: the index holds
    m_indexStale = true;
    ++m_listRevision;
}

void ChatListController::dropAt(size_t index) {
    m_chatRecords.erase(m_chatRecords.begin() + qsizetype(index));
    m_order.erase(m_order.begin() + qsizetype(index));
    m_detailed.erase(m_detailed.begin() + qsizetype(index));
    m_indexStale = true;
    ++m_listRevision;
}

void ChatListController::insertSorted(Json summary, Place place) {
    const auto at = std::upper_bound(m_order.begin(), m_order.end(), place, before) - m_order.begin();
    m_chatRecords.insert(m_chatRecords.begin() + at, std::move(summary));
    m_order.insert(m_order.begin() + at, place);
    m_detailed.insert(m_detailed.begin() + at, true);
    m_indexStale = true;
    ++m_listRevision;
}

// A list already shown stays shown while it loads again: nothing to redraw then.
void ChatListController::setLoading() {
    const bool shown = m_isInitialized && !m_hasError && !m_chatRecords.empty() && !m_isLoading;
    m_isLoading = true;
    m_hasError = false;
    if (!shown) emit changed();
}

// A reload of the whole list by another caller of the manager: its summaries, sorted here.
void ChatListController::onRecordsChanged(const std::vector<Json> &records) {
    std::vector<std::pair<Json, Place>> entries;
    entries.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Json summary = records[i];
        if (summary.is_object()) {
            summary.erase("mask"); // what the list's own reads leave out
            summary.erase("api");
        }
        Place place = placeOf(summary, qint64(i));
        entries.emplace_back(std::move(summary), place);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &x, const auto &y) { return before(x.second, y.second); });
    setList(std::move(entries));
    emit changed();
}

// One chat changed through the manager: read it again and move only its summary.
QCoro::Task<> ChatListController::onRecordChanged(QString chatId) {
    QPointer<ChatListController> self(this);
    StorageService storage(Preferences::instance());
    std::optional<DbChatSummaries::Head> head = co_await storage.chats().getChatSummaryHead(chatId);
    if (!self) co_return;
    std::vector<Json> details;
    if (head) {
        details = co_await storage.chats().getChatSummaryDetails(QStringList{chatId});
        if (!self) co_return;
    }
    if (const auto old = indexOf(fromQString(chatId))) dropAt(*old);
    if (head) {
        Json summary = DbChatSummaries::compose(*head->summary, details.empty() ? nullptr : &details.front());
        Place place = placeOf(*head);
        insertSorted(std::move(summary), place);
    }
    emit changed();
}

QCoro::Task<> ChatListController::forwardRecordChange(QPointer<ChatListController> self, QString chatId) {
    if (self) co_await self->onRecordChanged(std::move(chatId));
}

QCoro::Task<> ChatListController::initServices() {
    if (m_isInitialized) co_return;
    co_await setUp(++m_generation);
}

QCoro::Task<> ChatListController::setUp(quint64 generation) {
    QPointer<ChatListController> self(this);
    setLoading();
    try {
        StorageService storage(Preferences::instance());
        const bool cloud = co_await storage.settings().getCloudChatSyncEnabled();
        if (!self) co_return;
        m_cloudSyncEnabled = cloud;
        ChatMetaManager &manager = ChatMetaManager::instance();
        manager.onChatRecordsChanged = [self](const std::vector<Json> &records) {
            if (self) self->onRecordsChanged(records);
        };
        manager.onChatRecordChanged = [self](QString chatId) { return forwardRecordChange(self, std::move(chatId)); };
        m_listenerInstalled = true;
        co_await load(generation);
        if (!self) co_return;
        m_isInitialized = true;
    } catch (const std::exception &e) {
        if (!self || generation != m_generation) co_return;
        m_isLoading = false;
        m_isFilling = false;
        m_hasError = true;
        m_errorMessage = L("初始化失败: ", "Initialization failed: ") + errorText(e);
        emit changed();
    }
}

QCoro::Task<> ChatListController::load(quint64 generation) {
    QPointer<ChatListController> self(this);
    StorageService storage(Preferences::instance());
    std::vector<DbChatSummaries::Head> heads = co_await storage.chats().getChatSummaryHeads();
    if (!self || generation != m_generation) co_return;

    // Times of chats long gone or changed are forgotten once they outnumber the list.
    if (m_times.size() > 2 * heads.size() + 1024) m_times.clear();
    // The order comes from the heads alone; the first page's last messages are read before the list
    // changes, so the view never sees a list its rows do not match.
    std::vector<Place> places;
    places.reserve(heads.size());
    for (const DbChatSummaries::Head &head : heads) places.push_back(placeOf(head));
    std::vector<size_t> order(heads.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return before(places[x], places[y]); });

    const size_t firstCount = std::min(order.size(), size_t(kFirstPage));
    QStringList first;
    for (size_t i = 0; i < firstCount; ++i) first << toQString(idOf(*heads[order[i]].summary));
    const std::vector<DbChatSummaries::LastMessage> lasts = co_await storage.chats().getChatLastMessages(first);
    if (!self || generation != m_generation) co_return;
    std::unordered_map<std::string, const Json *> byId;
    for (const DbChatSummaries::LastMessage &last : lasts) byId.emplace(last.id, &last.content);

    // From here on nothing waits. The heads hold the details of the records; a chat already
    // shown keeps its summary (and revision) while its head is the same, and else its old last
    // message until its page is read again, so the cards in view do not blink empty.
    static const Json none;
    std::vector<std::pair<Json, Place>> entries;
    entries.reserve(order.size());
    bool same = order.size() == m_chatRecords.size(); // every entry kept as it was, in its place
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const DbChatSummaries::Head &head = heads[order[rank]];
        const Place &place = places[order[rank]];
        const auto old = indexOf(idOf(*head.summary));
        const auto fresh = rank < firstCount ? byId.find(idOf(*head.summary)) : byId.end();
        const Json *lastMessage = fresh != byId.end() ? fresh->second : nullptr;
        // The same fingerprint is the same head and record details without looking at them.
        if (old && ((place.fingerprint != 0 && place.fingerprint == m_order[*old].fingerprint) ||
                    (sameHead(*head.summary, m_chatRecords[*old]) &&
                     sameRecordDetails(*head.recordDetails, m_chatRecords[*old])))) {
            Place kept = place;
            kept.revision = m_order[*old].revision;
            if (*old != rank) same = false;
            Json summary = std::move(m_chatRecords[*old]); // ids are unique: no later row reads it
            if (lastMessage && summary.value("last_message", none) != *lastMessage) {
                summary["last_message"] = *lastMessage;
                kept.revision = m_nextRevision++;
                same = false;
            }
            entries.emplace_back(std::move(summary), kept);
            continue;
        }
        same = false;
        if (!lastMessage && old && m_chatRecords[*old].is_object()) {
            const auto held = m_chatRecords[*old].find("last_message");
            if (held != m_chatRecords[*old].end()) lastMessage = &*held;
        }
        entries.emplace_back(DbChatSummaries::compose(head, lastMessage ? *lastMessage : none), place);
    }
    heads.clear();
    setList(std::move(entries), same);
    for (size_t i = firstCount; i < m_detailed.size(); ++i) m_detailed[i] = false;
    m_isInitialized = true;
    m_isLoading = false;
    m_hasError = false;
    m_isFilling = true;
    emit changed();
    co_await fill(generation);
}

QCoro::Task<> ChatListController::fill(quint64 generation) {
    QPointer<ChatListController> self(this);
    StorageService storage(Preferences::instance());
    // The next page of chats whose last message is still to read, in display order; a chat
    // asked for counts as read (stored or not), so each is asked for once.
    auto nextPage = [this] {
        QStringList ids;
        for (size_t i = 0; i < m_chatRecords.size() && ids.size() < kPage; ++i)
            if (!m_detailed[i]) {
                ids << toQString(idOf(m_chatRecords[i]));
                m_detailed[i] = true;
            }
        return ids;
    };
    // The pages are read on the database worker, a few asked for ahead of the one taken in, so
    // the worker goes from one to the next without waiting for the event loop to hand it over,
    // and the event loop only takes the answers in, in order. Pages still asked for when the
    // reading stops are awaited and dropped (their tasks use this frame's storage).
    std::deque<QCoro::Task<std::vector<DbChatSummaries::LastMessage>>> reading;
    bool superseded = false;
    try {
        auto askAhead = [&] {
            while (reading.size() < size_t(kPagesAhead)) {
                const QStringList ids = nextPage();
                if (ids.isEmpty()) break;
                reading.push_back(storage.chats().getChatLastMessages(ids, true));
            }
        };
        askAhead();
        while (!reading.empty()) {
            QCoro::Task<std::vector<DbChatSummaries::LastMessage>> next = std::move(reading.front());
            reading.pop_front();
            const std::vector<DbChatSummaries::LastMessage> lasts = co_await std::move(next);
            if (!self || generation != m_generation) {
                superseded = true;
                break;
            }
            askAhead();
            bool any = false;
            for (const DbChatSummaries::LastMessage &last : lasts) {
                const auto at = indexOf(last.id);
                if (!at) continue;
                Json &summary = m_chatRecords[*at];
                if (!summary.is_object() || summary.value("last_message", Json()) == last.content) continue;
                summary["last_message"] = last.content;
                m_order[*at].revision = m_nextRevision++;
                any = true;
            }
            if (any) {
                ++m_listRevision;
                emit changed();
            }
        }
    } catch (const std::exception &e) {
        // The heads stay shown; the next refresh reads the last messages again.
        if (self) qWarning().noquote() << "Chat list - reading the last messages failed:" << e.what();
    }
    for (auto &left : reading) {
        try {
            (void)co_await std::move(left);
        } catch (const std::exception &) {
            // Dropped with its page.
        }
    }
    if (superseded || !self || generation != m_generation) co_return;
    m_isFilling = false;
    emit changed();
}

QCoro::Task<> ChatListController::refreshChatList() {
    QPointer<ChatListController> self(this);
    const quint64 generation = ++m_generation;
    setLoading();
    try {
        if (!m_isInitialized) {
            co_await setUp(generation);
            if (!self || m_isInitialized) co_return; // set-up read the switch and the list
            if (generation == m_generation) setLoading();
        }
        try {
            StorageService storage(Preferences::instance());
            const bool cloud = co_await storage.settings().getCloudChatSyncEnabled();
            if (!self) co_return;
            m_cloudSyncEnabled = cloud;
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat list - reading the cloud-sync switch failed:" << e.what();
        }
        co_await load(generation);
    } catch (const std::exception &e) {
        if (!self || generation != m_generation) co_return;
        m_isLoading = false;
        m_isFilling = false;
        m_hasError = true;
        m_errorMessage = L("刷新列表失败: ", "Refresh list failed: ") + errorText(e);
        emit changed();
    }
}

QCoro::Task<> ChatListController::togglePinChat(QString id) {
    try {
        Json record = co_await ChatMetaManager::instance().getChatRecord(id);
        record["is_pinned"] = ChatListLogic::toggledPin(record);
        co_await ChatMetaManager::instance().updateChatRecord(record);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat list - toggling the pin failed:" << e.what();
    }
}

QCoro::Task<bool> ChatListController::deleteChat(QString id) {
    if (!find(id)) co_return false;
    co_await ChatMetaManager::instance().deleteChatRecord(id);
    co_return true;
}
