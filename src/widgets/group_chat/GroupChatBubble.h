#pragma once
// One message of the group chat room: the sender's avatar (a 500 ms press mentions the
// sender), a name tag (a button that reads aloud when the sender has a voice), and the text
// as Markdown or, for a reply without text yet, a 20 x 20 spinner. The bubble is as wide as
// its text needs, up to the width the one-to-one chat gives its bubbles. The full form shows
// Edit and Delete on hover (over the row, nothing moves) and in its context menu; the list
// wraps it in a swipe row.

#include "core/Json.h"
#include "services/group_chat/GroupBubbleRules.h"

#include <QTimer>
#include <QWidget>
#include <functional>

class HoverBar;
class MarkdownBubbleText;
class QToolButton;

class GroupChatBubble : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onEdit;
        std::function<void()> onDelete; // asks its confirmation itself
        std::function<void()> onMention;
        std::function<void()> onVoice;
    };

    GroupChatBubble(const Json &message, const GroupBubbleRules::Look &look, Callbacks callbacks,
                    QWidget *parent = nullptr);

    // The simple form (system messages and replies without text): no tag, no actions.
    bool isSimple() const { return m_simple; }
    // A new text for the same form.
    void setContent(const QString &content);

    // Laid out by hand as the one-to-one bubble is: the height follows the width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Geometry {
        QRect avatar, bubble;
        int height = 0;
    };
    Geometry compute(int width) const;
    void relayout();
    // The hover bar of Edit and Delete (the full form only).
    void ensureActions();
    void placeActions();

    Callbacks m_callbacks;
    QString m_senderName;
    bool m_simple = false;
    bool m_isUser = false;
    int m_lastHeight = -1;
    QWidget *m_avatar = nullptr;
    QWidget *m_bubble = nullptr;
    MarkdownBubbleText *m_text = nullptr;
    QWidget *m_tag = nullptr; // the name tag (the full form only)
    HoverBar *m_actions = nullptr;
    QTimer m_hold;
};
