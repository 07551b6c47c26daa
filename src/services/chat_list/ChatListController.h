#pragma once
// The state of the Chat tab without its widgets: the sorted summaries, loading and error
// state and the cloud-sync switch, kept current through the chat manager's change callbacks.
// Loads may overlap (set-up, the first display and a tab refresh); the newest started load
// wins and an older one finishing later is dropped.
//
// A load reads the heads of every chat (the values that order and filter the list, and the
// details of the records: picture, roles), sorts them and shows the list once the first page
// has its last messages; the last messages of the other chats follow, read on the database
// worker a page at a time. A change made through the chat manager reads that one chat again
// and moves only its summary.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DbChatSummaries {
struct Head;
}

class ChatListController : public QObject {
    Q_OBJECT
public:
    explicit ChatListController(QObject *parent = nullptr);
    // Removes the change callback when set-up had installed it.
    ~ChatListController() override;

    const std::vector<Json> &chatRecords() const { return m_chatRecords; }
    // Changes whenever the summary at that index changes (for a view that redraws only those).
    quint64 revisionAt(size_t index) const { return m_order[index].revision; }
    // Changes whenever the list changes (an entry added, removed, moved or changed), so a
    // view can skip redrawing a list that a reload found as it was.
    quint64 listRevision() const { return m_listRevision; }
    bool isInitialized() const { return m_isInitialized; }
    // Until the first page is shown.
    bool isLoading() const { return m_isLoading; }
    // While the last messages of the later pages are still being read.
    bool isFilling() const { return m_isFilling; }
    bool hasError() const { return m_hasError; }
    QString errorMessage() const { return m_errorMessage; }
    bool cloudSyncEnabled() const { return m_cloudSyncEnabled; }
    const Json *find(const QString &id) const;

    // Once: reads the switch, installs the change callback and loads the summaries. A
    // failure shows "初始化失败: " / "Initialization failed: " and the error.
    QCoro::Task<> initServices();
    // Set-up when needed, the switch again (a failure keeps the old value) and the sorted
    // summaries; ends when every page has its details. A failure shows "刷新列表失败: " /
    // "Refresh list failed: " and the error.
    QCoro::Task<> refreshChatList();

    // Chats whose last messages one read fetches: the first page (before the list shows) and
    // each later one.
    static constexpr int kFirstPage = 48;
    static constexpr int kPage = 512;
    // Later pages asked for at once (read one after another on the database worker).
    static constexpr int kPagesAhead = 3;

    // Loads the record and stores the toggled pin (failures logged only).
    QCoro::Task<> togglePinChat(QString id);
    // Deletes through the chat manager (recycle bin first); false for an unknown id.
    QCoro::Task<bool> deleteChat(QString id);

signals:
    // Any of the state above changed.
    void changed();

private:
    // Where a summary sorts: pinned (the JSON true) first, then the later `updated_at`, one
    // that does not parse last; ties keep the table's order.
    struct Place {
        bool pinned = false;
        std::optional<qint64> when;
        qint64 rowId = 0;
        quint64 revision = 0;
        quint64 fingerprint = 0; // of the head the summary holds; 0 when not known
    };
    Place placeOf(const Json &summary, qint64 rowId);
    // The same from a head, whose time the read parsed already.
    Place placeOf(const DbChatSummaries::Head &head);
    static bool before(const Place &a, const Place &b);

    void onRecordsChanged(const std::vector<Json> &records);
    QCoro::Task<> onRecordChanged(QString chatId);
    static QCoro::Task<> forwardRecordChange(QPointer<ChatListController> self, QString chatId);
    void setLoading();
    QCoro::Task<> setUp(quint64 generation);
    // Reads the heads and the first page into the view; the later pages follow while the
    // generation is the newest.
    QCoro::Task<> load(quint64 generation);
    QCoro::Task<> fill(quint64 generation);
    // Makes the summaries (each with its place, in display order) the list; `same` when they
    // are the list's own entries in its order, unchanged.
    void setList(std::vector<std::pair<Json, Place>> entries, bool same = false);
    std::optional<size_t> indexOf(const std::string &id) const;
    void dropAt(size_t index);
    void insertSorted(Json summary, Place place);

    std::vector<Json> m_chatRecords;
    std::vector<Place> m_order;                              // beside m_chatRecords
    std::vector<bool> m_detailed;                            // beside m_chatRecords: the details are read
    mutable std::unordered_map<std::string, size_t> m_index; // id → index, rebuilt when stale
    mutable bool m_indexStale = true;
    // Parsed `updated_at` texts: a refresh parses only the times that changed.
    std::unordered_map<std::string, std::optional<qint64>> m_times;
    quint64 m_nextRevision = 1;
    quint64 m_listRevision = 1;
    bool m_isFilling = false;
    bool m_isInitialized = false;
    bool m_isLoading = false;
    bool m_hasError = false;
    QString m_errorMessage;
    bool m_cloudSyncEnabled = false;
    bool m_listenerInstalled = false;
    quint64 m_generation = 0;
};
