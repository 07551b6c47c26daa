#pragma once
// One stored message of a one-to-one chat: avatar, the message text, a name label that reads
// the message aloud, voice and synced badges, and an action row (Copy, Undo or Backtrack,
// Continue) that a click on the bubble opens. With edit and delete callbacks the bubble can be
// swiped (right deletes after a confirmation, left edits), and offers the same through its
// context menu and through buttons shown while the pointer is over it. System messages and
// replies still on their way use a simple form without any of that.

#include "core/Json.h"
#include "widgets/chat/BubbleStyle.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class MarkdownBubbleText;
class SwipeRow;

struct ChatBubbleParams {
    Json message = Json::object();
    Json role; // null when none
    Json mask; // null when none
    Json api;  // null when none
    bool isUser = false;
    bool isSystem = false;
    bool isPending = false;
    bool showRoleAvatar = true;
    bool showMaskAvatar = true;
    bool showRoleName = true;
    std::optional<double> fontSize;
    BubbleAppearance appearance;
    std::optional<QString> chatId;
    std::optional<Json> chatEnvironment;
    bool isLastMessage = false;
    std::function<void(const Json &message)> onSpeak;
    std::function<void(const Json &message)> onEdit;
    std::function<void(const Json &message)> onDelete;
    std::function<void(const QString &messageId)> onUndoOrBacktrack;
    std::function<void()> onContinue;
};

class ChatBubble : public QWidget {
    Q_OBJECT
public:
    enum class Form { Simple, Plain, Swipeable };

    explicit ChatBubble(const ChatBubbleParams &params, QWidget *parent = nullptr);
    ~ChatBubble() override;

    // The same bubble for new parameters (a streamed chunk, a new last message).
    void setParams(const ChatBubbleParams &params);
    // The bubble of another message, as a new bubble would show it: what the reader opened or
    // pressed here is gone. False while a swipe holds it (it cannot be reused then).
    bool recycle(const ChatBubbleParams &params);
    const ChatBubbleParams &params() const { return m_params; }

    Form form() const { return m_form; }
    MarkdownBubbleText *text() const;
    // The widget that paints the bubble's ground, and the ground's rectangle in it.
    QWidget *bubbleSurface() const;
    QRect bubbleRect() const;
    SwipeRow *swipeRow() const { return m_swipe; }
    bool showsSpinner() const;
    // The name label: its text (empty when no label shows) and badges.
    bool hasNameLabel() const;
    QString nameLabelText() const;
    bool hasSyncedBadge() const;
    bool hasVoiceBadge() const;
    // Where the name label shows, in bubbleSurface() (empty when none), and its font.
    QRect nameLabelRect() const;
    QFont nameLabelFont() const;

    bool isActionRowOpen() const { return m_rowOpen; }
    QWidget *actionRow() const;
    QStringList actionCaptions() const;
    QWidget *actionChip(const QString &caption) const;
    void toggleActionRow();
    bool isActionRowFullyVisible() const;
    // The hover buttons ("Edit", "Delete").
    QList<QWidget *> hoverButtons() const;
    // The entries of the context menu, in order.
    QStringList contextMenuEntries() const;
    void triggerContextEntry(const QString &entry);

    // Asks "Confirm Delete"; answers true only for "Confirm".
    static void confirmDelete(QWidget *parent, std::function<void(bool)> answer);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *e) override;

private:
    class Content;
    void build();
    void copyMessage();
    void askDelete();
    QString messageId() const;

    ChatBubbleParams m_params;
    Form m_form = Form::Plain;
    bool m_cloudSyncEnabled = false;
    bool m_rowOpen = false;
    QWidget *m_root = nullptr; // the simple box, the content, or the swipe row around it
    Content *m_content = nullptr;
    SwipeRow *m_swipe = nullptr;
    QPointer<QWidget> m_simpleBox;
    // What the simple box shows: its text, or the spinner of a reply on its way.
    QPointer<MarkdownBubbleText> m_simpleText;
    QPointer<QWidget> m_simpleSpinner;
};
