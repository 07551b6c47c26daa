#pragma once
// The messages of the group chat room, the newest at the bottom, with a "Load more messages"
// row on top while older messages remain. Only the rows near the viewport are built, and a
// changed message re-renders only its own bubble, so a streamed chunk costs one bubble
// whatever is loaded. Every action goes back to the room through the callbacks.

#include "core/Json.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class LazyRowList;

class GroupChatMessageList : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const Json &message)> onEdit;
        std::function<void(const Json &message)> onDelete; // after the user confirmed
        std::function<void(const QString &name)> onMention;
        std::function<void()> onLoadMore;
        std::function<void(const Json &message)> onVoice;
    };

    explicit GroupChatMessageList(QWidget *parent = nullptr);

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    // The list keeps the snapshot as it is given (no copy of the messages); only what
    // updateMessage hands over is held beside it. A null snapshot is no messages.
    using Messages = std::shared_ptr<const std::vector<Json>>;
    void setData(Messages messages, const Json &chatRecord, const std::vector<Json> &roles, bool hasMore,
                 bool isLoadingMore);
    // The message at messageIndex changed in place: only its row is brought up to date.
    // False (nothing changed) when the list holds no message of that id there.
    bool updateMessage(int messageIndex, const Json &message);

    LazyRowList *rows() const { return m_list; }
    int itemCount() const;
    bool isNearBottom() const;
    void scrollToBottom();

signals:
    // A built row was brought up to date in place (item index, the load-more row counting).
    void rowUpdated(int index);

private:
    QWidget *buildRow(int index);
    void updateRow(QWidget *row, int index);
    void fillMessageRow(QWidget *row, int messageIndex);
    quint64 revisionOf(int index) const;
    void confirmDelete(const Json &message, std::function<void(bool)> answer);
    // The message the list shows at messageIndex: changed in place since the snapshot, or its.
    const Json &messageAt(size_t messageIndex) const;
    size_t messageCount() const { return m_messages->size(); }

    LazyRowList *m_list = nullptr;
    Callbacks m_callbacks;
    Messages m_messages = std::make_shared<const std::vector<Json>>();
    // Messages changed in place (updateMessage) since the snapshot was given, by index.
    std::unordered_map<size_t, Json> m_changed;
    Json m_chatRecord = Json::object();
    std::vector<Json> m_roles;
    bool m_hasMore = false;
    bool m_loadingMore = false;
    // What of the chat record a row's look follows, as bytes for revisionOf: the mask's JSON
    // ("" without one) and the speech model.
    std::string m_userLook;
    std::string m_speechModel;
};
