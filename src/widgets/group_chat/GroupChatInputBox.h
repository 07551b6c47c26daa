#pragma once
// The composer of the group chat room: a strip of the group's roles (opened by the mention
// button), then regenerate, mention, a text field of one to five lines and send. It keeps no
// message logic: the room reacts to its signals and sets its state at every redraw. Enter adds
// a line; Ctrl+Enter (Meta+Enter) submits.

#include "core/Json.h"

#include <QVariantAnimation>
#include <QWidget>
#include <vector>

class QHBoxLayout;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

class GroupChatInputBox : public QWidget {
    Q_OBJECT
public:
    explicit GroupChatInputBox(QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    // The state the room hands over at each redraw.
    void setState(bool isProcessing, bool messagesEmpty);
    // The roles offered in the strip, in stored order.
    void setRoles(const std::vector<Json> &roles);
    bool isRoleListShown() const { return m_showRoleList; }

signals:
    void regenerateRequested();
    void sendRequested();
    // Every edit of the field's text, also the room's own.
    void textEdited(const QString &text);
    void roleSelected(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void toggleRoleList();
    void setRoleListShown(bool shown);
    void refreshButtons();
    void fitFieldHeight();

    QWidget *m_strip = nullptr;
    QScrollArea *m_stripScroll = nullptr;
    QHBoxLayout *m_chips = nullptr;
    QToolButton *m_regenerate = nullptr;
    QToolButton *m_mention = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QToolButton *m_send = nullptr;
    QVariantAnimation m_stripAnim;
    bool m_showRoleList = false;
    bool m_processing = false;
    bool m_messagesEmpty = true;
};
