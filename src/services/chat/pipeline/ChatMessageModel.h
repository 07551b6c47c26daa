#pragma once
// The message window of one chat as a screen shows it: the messages the chat's message
// manager last delivered (oldest first, hidden continue requests included) and, as the rows
// of the list, the shown ones (hidden continue requests left out). It follows the manager's
// notices itself: a streamed chunk changes one row (dataChanged), a message added at the end
// adds one (rowsInserted), anything else resets the rows. Each message carries a revision
// that changes whenever the message does, so a view redraws only what changed.
//
// Several models (a chat page and a room of one chat) may follow one manager.

#include "core/Json.h"
#include "services/chat/messages/MessageManager.h"

#include <QAbstractListModel>
#include <memory>
#include <vector>

class ChatMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, RoleRole, ContentRole };
    // What a change of the window did to the rows.
    enum class Change {
        Reset,    // the rows were rebuilt
        Rows,     // messages changed in place (their rows got dataChanged)
        Appended, // one message joined the end (one row more, or a hidden one)
    };
    Q_ENUM(Change)

    explicit ChatMessageModel(QObject *parent = nullptr);
    ~ChatMessageModel() override;

    // Follows the manager's notices from now on; null stops following. The window stays.
    void setManager(const std::shared_ptr<MessageManager> &manager);

    // ---- the window ----
    const std::vector<Json> &window() const { return m_window; }
    // Replaces the window; the rows reset (messages equal to the old one at their place keep
    // their revision).
    void setWindow(std::vector<Json> window);
    // The page's own edits ahead of the store: the content of the message with the id of
    // `message` (or, without an id, the message equal to it) changes, or the message goes.
    // False when there is no such message.
    bool setContent(const Json &message, const QString &content);
    bool remove(const Json &message);

    // ---- the rows ----
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    const Json &message(int row) const;
    quint64 revision(int row) const;
    // The shown messages (a copy), oldest first.
    std::vector<Json> shownMessages() const;
    // The newest shown message, or null.
    const Json *lastShown() const;

    // The hidden continue request: a message whose content, trimmed, is "<Continue the Chat/>".
    static bool isHiddenContinue(const Json &message);
    // The messages without the hidden continue requests.
    static std::vector<Json> withoutHidden(const std::vector<Json> &messages);

signals:
    // After each change of the window (also one of hidden messages only).
    void windowChanged(ChatMessageModel::Change change);

private:
    void onList(const std::vector<Json> &list);
    void onChanged(const Json &message);
    void onAdded(const Json &message);
    // The window again from the manager (a notice that could not be placed).
    void reloadFromManager();
    void rebuildRows();
    int rowOf(size_t windowIndex) const;
    int findIndex(const Json &message) const;

    std::weak_ptr<MessageManager> m_manager;
    MessageManager::Listening m_listening;
    std::vector<Json> m_window;
    std::vector<char> m_hidden;       // per window entry
    std::vector<quint64> m_revisions; // per window entry
    std::vector<int> m_rows;          // row -> window index
    quint64 m_nextRevision = 1;
};
