#pragma once
// One message of the group chat room: the sender's avatar (a 500 ms press mentions the
// sender), a name tag (a button that reads aloud when the sender has a voice), and the text
// as Markdown or, for a reply without text yet, a 20 x 20 spinner. The full form shows Edit
// and Delete on hover and in its context menu; the list wraps it in a swipe row.

#include "core/Json.h"
#include "services/group_chat/GroupBubbleRules.h"

#include <QTimer>
#include <QWidget>
#include <functional>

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Callbacks m_callbacks;
    QString m_senderName;
    bool m_simple = false;
    MarkdownBubbleText *m_text = nullptr;
    QWidget *m_actions = nullptr;
    QTimer m_hold;
};
