#pragma once
// The composer of the group chat room: a strip of the group's roles (opened by the mention
// button), then the input row of the one-to-one chat (its veil over the background):
// regenerate, mention, a text field of one to five lines and send, which is a stop button
// while a turn runs. It keeps no message logic: the room reacts to its signals and sets its
// state at every redraw. Enter submits (Ctrl+Enter and Meta+Enter too), Shift+Enter adds a
// line, an input method's composition never submits; a hint under the field says so.

#include "core/Json.h"

#include <QVariantAnimation>
#include <QWidget>
#include <vector>

class InputRowFrame;
class QHBoxLayout;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class SendKeys;

class GroupChatInputBox : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatInputBox(QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    // The state the room hands over at each redraw; while `canStop` the send button is a stop
    // button (stopRequested).
    void setState(bool isProcessing, bool messagesEmpty, bool canStop = false);
    // The roles offered in the strip, in stored order.
    void setRoles(const std::vector<Json> &roles);
    bool isRoleListShown() const { return m_showRoleList; }

signals:
    void regenerateRequested();
    void sendRequested();
    void stopRequested();
    // Every edit of the field's text, also the room's own.
    void textEdited(const QString &text);
    void roleSelected(const QString &name);

protected:
    // The one-to-one input box's ground under the row and the hint.
    void paintEvent(QPaintEvent *event) override;

private:
    bool canSend() const;
    void toggleRoleList();
    void setRoleListShown(bool shown);
    void refreshButtons();
    void fitFieldHeight();

    QWidget *m_strip = nullptr;
    QScrollArea *m_stripScroll = nullptr;
    QHBoxLayout *m_chips = nullptr;
    InputRowFrame *m_row = nullptr;
    QToolButton *m_regenerate = nullptr;
    QToolButton *m_mention = nullptr;
    QPlainTextEdit *m_field = nullptr;
    SendKeys *m_keys = nullptr;
    QToolButton *m_send = nullptr;
    QVariantAnimation m_stripAnim;
    bool m_showRoleList = false;
    bool m_processing = false;
    bool m_canStop = false;
    bool m_messagesEmpty = true;
};
