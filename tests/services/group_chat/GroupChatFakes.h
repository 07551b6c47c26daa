/*
 * Lets a chat session run without a database or a window. The session writes through the store,
 * which changes its rows in memory and then reports through one of two listeners: the window
 * listener gets the live rows, the message listener the one row whose text changed. Deleting marks
 * a row and keeps it, so a test can look at both the live rows and the deleted ones. The view
 * answers from fields the test sets and keeps what it was told to show. None of the coroutines
 * here waits for anything, and a QCoro task starts when it is called, so their work is done when
 * the call returns.
 */
#pragma once
// Doubles for the group chat tests: an in-memory store that records every write and a view
// that records what the room would show.

#include "core/Json.h"
#include "services/group_chat/GroupChatStore.h"
#include "services/group_chat/GroupChatView.h"

#include <QList>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

class FakeGroupStore : public GroupChatStore {
public:
    // One entry per updateMessageContentById() call, kept even when the id matches no row.
    struct Write {
        QString id;
        QString content;
        bool skipAutoSync;
        bool updateFts;
    };
    std::vector<Json> rows; // every row ever added, with id and is_deleted
    QList<Write> writes;
    QStringList deletedIds; // every deleteMessage call
    QList<Json> storedRecords;
    Json stored = Json::object(); // the record as stored before the room opened
    QString draftText;
    bool hasDraft = false;
    int draftDeletes = 0;
    bool failAdd = false;
    bool failLoadMore = false;
    bool more = false;
    bool released = false;
    // Shared by addMessage() and add(), so ids are unique and rise in the order of the rows.
    int nextId = 1;
    int windowNotices = 0; // how often the whole window was reported

    void setListener(Listener listener) override { m_listener = std::move(listener); }
    void setMessageListener(MessageListener listener) override { m_messageListener = std::move(listener); }
    QCoro::Task<> refresh() override {
        notify();
        co_return;
    }
    // Loads no rows in either case; the answer alone tells success from failure.
    QCoro::Task<bool> loadMore() override { co_return !failLoadMore; }
    bool hasMore() const override { return more; }

    QCoro::Task<QString> addMessage(Json message) override {
        // Thrown inside a coroutine, so it reaches the caller at its co_await, not at the call. No
        // row is added and no id is used up.
        if (failAdd) throw std::runtime_error("disk full");
        message["id"] = nextId++;
        message["is_deleted"] = 0;
        rows.push_back(message);
        notify();
        // The row holds its id as a number, the caller gets it as text: 1 is returned as "1".
        // find() compares in the text form.
        co_return QString::number(message["id"].get<int>());
    }
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool skipAutoSync, bool updateFts) override {
        writes.append({id, content, skipAutoSync, updateFts});
        // As the message manager: a live row changed in place is named alone.
        Json *row = find(id);
        if (row) (*row)["content"] = fromQString(content);
        // A deleted row, an unknown id or a missing message listener falls back to a notice for
        // the whole window.
        if (row && (*row)["is_deleted"].get<int>() == 0 && m_messageListener) m_messageListener(*row);
        else notify();
        co_return;
    }
    QCoro::Task<> deleteMessage(QString id) override {
        deletedIds << id;
        if (Json *row = find(id)) (*row)["is_deleted"] = 1;
        notify();
        co_return;
    }
    QCoro::Task<> clearMessages() override {
        for (Json &row : rows) row["is_deleted"] = 1;
        notify();
        co_return;
    }
    QCoro::Task<std::vector<Json>> lastUserMessagesToEnd() override {
        const std::vector<Json> all = live();
        // Counts down and tests before the decrement, so the unsigned index does not wrap at zero.
        // For user, assistant, user, assistant the last two rows are returned; without a user row
        // the result is empty.
        for (size_t i = all.size(); i-- > 0;)
            if (all[i].value("role", std::string()) == "user") co_return std::vector<Json>(all.begin() + i, all.end());
        co_return std::vector<Json>{};
    }
    QCoro::Task<std::optional<Json>> lastStoredMessage() override {
        const std::vector<Json> all = live();
        if (all.empty()) co_return std::nullopt;
        Json last = all.back();
        // The id leaves as text here, unlike in `rows`; `last` is a copy, so the stored row keeps
        // its number.
        last["id"] = std::to_string(last["id"].get<int>());
        co_return last;
    }
    QCoro::Task<> updateChatConfig(Json record) override {
        storedRecords.append(record);
        co_return;
    }
    QCoro::Task<Json> storedRecord() override {
        // The newest record written wins; `stored` counts until the first updateChatConfig().
        if (!storedRecords.isEmpty()) co_return storedRecords.last();
        co_return stored;
    }
    QCoro::Task<QString> draft() override { co_return hasDraft ? draftText : QString(); }
    QCoro::Task<> saveDraft(QString text) override {
        draftText = text;
        hasDraft = true;
        co_return;
    }
    QCoro::Task<> deleteDraft() override {
        hasDraft = false;
        draftText.clear();
        ++draftDeletes;
        co_return;
    }
    void release() override { released = true; }

    // Fills the store from a test without a task: it takes no notice of failAdd and uses a fixed
    // timestamp. The returned row is a copy, so later changes to the stored row do not show in it.
    Json add(const char *role, const QString &content, const char *sender = nullptr) {
        Json row = Json::object();
        row["id"] = nextId++;
        row["role"] = role;
        row["content"] = fromQString(content);
        row["timestamp"] = "2025-03-05T14:00:00.000";
        if (sender) row["sender"] = sender;
        row["is_deleted"] = 0;
        rows.push_back(row);
        notify();
        return row;
    }
    // From the newest: streamed rows are at the end.
    Json *find(const QString &id) {
        // The pointer leads into `rows` and holds only until a row is added. Deleted rows are
        // found too, so callers check is_deleted where it matters.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (QString::number((*it)["id"].get<int>()) == id) return &*it;
        return nullptr;
    }
    std::vector<Json> live() const {
        std::vector<Json> out;
        for (const Json &row : rows)
            if (row["is_deleted"].get<int>() == 0) out.push_back(row);
        return out;
    }
    QStringList liveContents() const {
        QStringList out;
        for (const Json &row : live()) out << toQString(row.value("content", std::string()));
        return out;
    }
    void notify() {
        // Counted before the listener check, so rows added before a room opens count as well;
        // tests compare with an earlier reading.
        ++windowNotices;
        if (!m_listener) return;
        // The rows themselves while none is deleted: a large store is not copied for each
        // notice (the message manager hands out its window as it holds it).
        const bool allLive = std::all_of(rows.begin(), rows.end(),
                                         [](const Json &row) { return row["is_deleted"].get<int>() == 0; });
        if (allLive) m_listener(rows);
        else m_listener(live());
    }

private:
    Listener m_listener;
    MessageListener m_messageListener;
};

// The session reads mounted, input, nearBottom and confirmAnswer; the other fields collect what it
// did. setInputText() writes the same field a test types into, so text put back by the session can
// be read there.
class TestGroupView : public GroupChatView {
public:
    bool mounted = true;
    QString input;
    bool nearBottom = true;
    int rebuilds = 0;
    QList<int> changedMessages; // the indices messageChanged named
    int scrolls = 0;
    bool confirmAnswer = true;
    int confirmations = 0;
    QStringList infos;
    QStringList warnings;
    QStringList errors;

    bool isMounted() const override { return mounted; }
    QString inputText() const override { return input; }
    void setInputText(const QString &text) override { input = text; }
    void scrollToBottom() override { ++scrolls; }
    bool isNearBottom() const override { return nearBottom; }
    void rebuild() override { ++rebuilds; }
    void messageChanged(int index) override { changedMessages << index; }
    void showInfo(const QString &message) override { infos << message; }
    void showWarning(const QString &message) override { warnings << message; }
    void showError(const QString &message) override { errors << message; }
    QCoro::Task<bool> confirmRegenerate() override {
        // Counted before the answer, so a refused question also shows as asked.
        ++confirmations;
        co_return confirmAnswer;
    }
};
