#pragma once
// The scrolling message list of a one-to-one chat: the AI hint, then the load-more row (or,
// in an empty chat with archived topics, the topics button), then one bubble per row of its
// message model. Rows are built only near the viewport (the ones in view at once, the ones
// around it one per event-loop turn), and a chat opens at its end; a changed message updates
// only its own bubble, at most once per frame.

#include "core/Json.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/rows/LazyRowList.h"

#include <QSet>
#include <QTimer>
#include <functional>
#include <vector>

class ChatMessageModel;

// What the list shows around its messages, and the actions of its rows.
struct ChatMessageListData {
    bool hasChatHistories = false;
    Json chatRecord = Json::object();
    bool showRoleAvatar = true;
    bool showMaskAvatar = true;
    bool showRoleName = true;
    std::optional<double> fontSize;
    bool hasMoreMessages = false;
    bool isLoadingMore = false;
    std::function<void()> onLoadMore;
    std::function<void(const Json &)> onEdit;
    std::function<void(const Json &)> onDelete;
    std::function<void(const Json &)> onSpeak;
    std::function<void(const QString &)> onUndoOrBacktrack;
    std::function<void()> onContinue;
    std::function<void()> onOpenChatManagement;
};

class ChatMessageList : public LazyRowList {
    Q_OBJECT
public:
    enum class RowKind { Hint, LoadMore, Topics, Bubble, Empty };

    explicit ChatMessageList(QWidget *parent = nullptr);

    // The messages shown (not owned; null shows none). A changed row (a streamed chunk) updates
    // only its bubble, on the next frame; other changes of the model reload the rows.
    void setModel(ChatMessageModel *model);
    ChatMessageModel *model() const { return m_model; }
    void setData(ChatMessageListData data);
    const ChatMessageListData &data() const { return m_data; }
    // The number of messages shown.
    int messageCount() const;
    // Applies the pending updates now instead of on the next frame.
    void flushPendingUpdates() { flush(); }

    // The number of rows before the hint row.
    int calculateItemCount() const;
    RowKind rowKind(int row) const;
    // The message index of a bubble row, -1 otherwise.
    int messageIndexOf(int row) const;
    ChatBubble *bubbleAt(int messageIndex) const;
    // The bubble parameters of one message.
    ChatBubbleParams paramsFor(int messageIndex) const;

    // The LivePage environment of a chat: copies of its role and mask with local pictures as
    // "file://" addresses.
    static Json environmentFor(const Json &chatRecord);
    static QString localAddress(const QString &value);

protected:
    bool viewportEvent(QEvent *event) override;

private:
    QWidget *buildRow(int row);
    void updateRow(QWidget *widget, int row);
    void flush();
    // The model's rows changed as a whole: reloaded (a list that showed none starts at its end).
    void rowsReset();
    void rowsChanged(int first, int last);

    ChatMessageModel *m_model = nullptr; // cleared when the model is destroyed
    QList<QMetaObject::Connection> m_modelConnections;
    ChatMessageListData m_data;
    BubbleAppearance m_appearance;
    Json m_environment;
    // Counts up when the record or the appearance changed: every bubble is updated.
    quint64 m_appearanceGeneration = 0;
    quint64 m_specialGeneration = 1;
    int m_shownCount = 0;
    bool m_openingUnpainted = false; // an opening's rows not painted yet
    QSet<int> m_dirty;
    QTimer m_frame;
};
