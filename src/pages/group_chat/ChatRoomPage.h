#pragma once
// The screen of one group conversation: an app bar with the title and a more button (click:
// the settings page; right-click or hold: the last context), the role background (read and
// blurred off the event loop by BlurredBackdrop, the old picture shown while a new size's is
// made), the message list and the input box. Sends, regenerations, stops and message changes
// go to the room's GroupChatSession; back presses pass the back guard.

#include "core/Json.h"
#include "services/chat/page/ChatBackGuard.h"
#include "services/group_chat/GroupChatView.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class BlurredBackdrop;
class ChatSpeech;
class GroupChatInputBox;
class GroupChatMessageList;
class GroupChatSession;
class GroupChatStore;
class PageBar;
class QToolButton;

class ChatRoomPage : public QWidget, public GroupChatView {
    Q_OBJECT
public:
    // A room over the chat's real storage; with openSettings the settings page opens on top
    // once the services have started.
    ChatRoomPage(const Json &chatRecord, bool openSettings, QWidget *parent = nullptr);
    // The same over a given store (tests).
    ChatRoomPage(const Json &chatRecord, bool openSettings, std::shared_ptr<GroupChatStore> store,
                 QWidget *parent = nullptr);
    ~ChatRoomPage() override;

    // Pushes a room for the record on the navigator that holds the context.
    static void open(QWidget *context, const Json &chatRecord, bool openSettings);
    // The room's entry points: a group card's click and a group chat made in the Roles tab
    // open it; a group card's settings swipe and menu entry open it with its settings on top.
    static void registerEntryPoints();

    std::shared_ptr<GroupChatSession> session() const { return m_session; }

    // ---- GroupChatView ----
    bool isMounted() const override { return !m_closing; }
    QString inputText() const override;
    void setInputText(const QString &text) override;
    void scrollToBottom() override;
    bool isNearBottom() const override;
    void rebuild() override;
    void messageChanged(int index) override;
    void showInfo(const QString &message) override;
    void showWarning(const QString &message) override;
    void showError(const QString &message) override;
    QCoro::Task<bool> confirmRegenerate() override;

    // ---- actions of the screen ----
    // A back key or the mouse's back button (arms the guard first); a click of the bar's back
    // button (leaves at once). Both stop a running turn first; Esc while a turn runs only
    // stops it.
    void handleBackPress();
    void handleBackClick();
    void insertAtRoleName(const QString &name);
    void openSettings();
    void showContextDialog();
    // The background's picture shown (null without a background or until the first is made;
    // while a new size's is made, the previous size's).
    const QPixmap &backdrop() const;
    bool backgroundUnreadable() const;
    // The picture for the current size is still being made.
    bool backdropPending() const;
    BlurredBackdrop *backdropSource() const { return m_backdrop; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void start(bool openSettings);
    void refreshBackdrop();
    QCoro::Task<> editMessage(Json message);
    QCoro::Task<> speak(Json message);
    void answerBack(ChatBackGuard::Outcome outcome);
    void leave();

    std::shared_ptr<GroupChatSession> m_session;
    std::unique_ptr<ChatSpeech> m_speech;
    ChatBackGuard m_backGuard;
    PageBar *m_bar = nullptr;
    QToolButton *m_more = nullptr;
    GroupChatMessageList *m_list = nullptr;
    GroupChatInputBox *m_input = nullptr;
    QTimer m_moreHold;
    BlurredBackdrop *m_backdrop = nullptr;
    bool m_unusableBackground = false;
    bool m_closing = false;
    bool m_settingsOpen = false;
};
