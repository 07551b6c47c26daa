/*
 * Shows one group chat room and connects its widgets to a GroupChatSession, which holds the
 * messages, roles and running turn. Input goes one way: list, composer and bar signals call the
 * session, mostly as detached coroutines. Updates come back through the view methods, where
 * rebuild() copies the session's state into the widgets and messageChanged() refreshes a single
 * row. The session is shared, so a coroutine can outlive the page; code that resumes checks a
 * QPointer before it touches the page. The background follows its own path, from refreshBackdrop()
 * through the blurring helper to paintEvent().
 */
#include "pages/group_chat/ChatRoomPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/group_chat/GroupContextDialog.h"
#include "pages/group_chat/GroupMessageEditDialog.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/group_chat/GroupBubbleRules.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/group_chat/GroupChatStorage.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/group_chat/GroupChatInputBox.h"
#include "widgets/group_chat/GroupChatMessageList.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/BlurredBackdrop.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/ChatTabEntries.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

// Supplies the usual store, keyed by the record's id and kept in the preferences, and leaves the
// rest to the constructor that accepts any store.
ChatRoomPage::ChatRoomPage(const Json &chatRecord, bool openSettings, QWidget *parent)
    : ChatRoomPage(chatRecord, openSettings,
                   std::make_shared<GroupChatStorage>(str(chatRecord, "id"), Preferences::instance()), parent) {}

ChatRoomPage::ChatRoomPage(const Json &chatRecord, bool openSettings, std::shared_ptr<GroupChatStore> store,
                           QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chatRoomPage"));
    // Without a focus policy the page could not take keyboard focus by click or Tab, and
    // keyPressEvent would miss Esc and Alt+Left.
    setFocusPolicy(Qt::StrongFocus);
    MarkdownBubbleText::clearLivePageCache();
    m_session = std::make_shared<GroupChatSession>(chatRecord, std::move(store), Preferences::instance());
    m_session->attachView(this);
    m_speech = ChatPageMedia::createSpeech();
    // Must exist before build(), which already calls refreshBackdrop().
    m_backdrop = new BlurredBackdrop(this);
    connect(m_backdrop, &BlurredBackdrop::changed, this, qOverload<>(&QWidget::update));
    build();
    // Comes last because loading reports back through the view methods, and those use the widgets
    // made in build().
    start(openSettings);
}

ChatRoomPage::~ChatRoomPage() {
    // Set before the session is closed, so that an update arriving during the shutdown is ignored
    // by rebuild() and messageChanged(). The child widgets still exist here, as QWidget's
    // destructor removes them later, so the unsent text can still be read and handed to the
    // session.
    m_closing = true;
    const QString text = m_input ? m_input->field()->toPlainText() : QString();
    m_session->close(text);
    if (m_speech) m_speech->dispose();
}

// Without a navigator nothing is created, so no page is left without an owner.
void ChatRoomPage::open(QWidget *context, const Json &chatRecord, bool openSettings) {
    AppNavigator *nav = AppNavigator::of(context);
    if (!nav) return;
    nav->push(new ChatRoomPage(chatRecord, openSettings), QStringLiteral("/group_chat"));
}

// Installs the two hooks through which other screens open a room, one at the messages and one
// straight at the settings. They must be registered before those screens use them.
void ChatRoomPage::registerEntryPoints() {
    ChatLaunchers::setOpenGroupChat([](QWidget *context, const Json &record) { open(context, record, false); });
    ChatTabEntries::setOpenGroupSettings([](QWidget *context, const Json &record) { open(context, record, true); });
}

void ChatRoomPage::build() {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // White ink over a gradient from black to transparent, above the role background. The
    // back keys and the mouse's back button pass the back guard (keyPressEvent); the button
    // leaves at once.
    m_bar = new PageBar(this, PageBar::Lead::Back, QStringLiteral("groupBack"));
    m_bar->setObjectName(QStringLiteral("groupAppBar"));
    m_bar->setFixedHeight(56);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set, and the gradient would be missing.
    m_bar->setAttribute(Qt::WA_StyledBackground);
    m_bar->setStyleSheet(QStringLiteral("#groupAppBar{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                                        "stop:0 rgba(0,0,0,255),stop:1 rgba(0,0,0,0));}"));
    m_bar->layout()->setContentsMargins(4, 0, 4, 0);
    QToolButton *back = m_bar->leadButton();
    back->setIcon(AppIcons::material(QStringLiteral("arrow_back"), Qt::white, 24));
    back->setIconSize(QSize(24, 24));
    back->setToolTip(L("返回 (Esc)", "Back (Esc)"));
    m_bar->setOnLead([this] { handleBackClick(); });
    m_bar->titleLabel()->setObjectName(QStringLiteral("groupTitle"));
    m_bar->titleLabel()->setStyleSheet(QStringLiteral("color:white;font-size:18px;"));
    m_more = m_bar->addAction(QStringLiteral("groupMore"), AppIcons::material(QStringLiteral("more_vert"), Qt::white, 24),
                              L("设置（右键或长按：最后上下文）", "Settings (right-click or hold: last context)"));
    m_more->setIconSize(QSize(24, 24));
    // The filter sees the button's mouse events before the button does, which makes the hold and
    // the right click possible without a button subclass.
    m_more->installEventFilter(this);
    column->addWidget(m_bar);

    m_list = new GroupChatMessageList(this);
    column->addWidget(m_list, 1);
    m_input = new GroupChatInputBox(this);
    // Toasts float above the composer, not over its buttons and hint.
    m_input->setProperty(ToastHost::kAvoidProperty, true);
    column->addWidget(m_input);

    // The callbacks are kept by the list and hold only this guarded pointer, so one that arrives
    // after the page is gone does nothing.
    QPointer<ChatRoomPage> self(this);
    GroupChatMessageList::Callbacks callbacks;
    callbacks.onEdit = [self](const Json &m) {
        if (self) fireAndForget(self->editMessage(m));
    };
    callbacks.onDelete = [self](const Json &m) {
        if (!self) return;
        // The coroutine takes its data as parameters and captures nothing, because captures live
        // in the lambda object, which is gone after this call, while parameters are kept in the
        // coroutine's frame. Its own share of the session lets the deletion finish after the page
        // has closed.
        auto run = [](std::shared_ptr<GroupChatSession> s, Json message) -> QCoro::Task<> {
            co_await s->deleteMessage(std::move(message));
        };
        fireAndForget(run(self->m_session, m));
    };
    callbacks.onMention = [self](const QString &name) {
        if (self) self->insertAtRoleName(name);
    };
    callbacks.onLoadMore = [self] {
        if (self) fireAndForget(self->m_session->loadMoreMessages());
    };
    callbacks.onVoice = [self](const Json &m) {
        if (self) fireAndForget(self->speak(m));
    };
    m_list->setCallbacks(std::move(callbacks));

    connect(m_more, &QToolButton::clicked, this, &ChatRoomPage::openSettings);
    m_moreHold.setSingleShot(true);
    // A press starts this timer and a release stops it: letting go after 300 ms is a normal click,
    // while 500 ms opens the context dialog.
    m_moreHold.setInterval(500);
    connect(&m_moreHold, &QTimer::timeout, this, [this] {
        m_more->setDown(false);
        m_more->setProperty("held", true);
        showContextDialog();
    });
    connect(m_input, &GroupChatInputBox::sendRequested, this, [this] { fireAndForget(m_session->sendMessage()); });
    connect(m_input, &GroupChatInputBox::stopRequested, this, [this] { m_session->stopTurn(); });
    connect(m_input, &GroupChatInputBox::regenerateRequested, this,
            [this] { fireAndForget(m_session->regenerateResponses()); });
    connect(m_input, &GroupChatInputBox::textEdited, this, [this](const QString &text) {
        if (!m_closing) m_session->onTextChanged(text);
    });
    connect(m_input, &GroupChatInputBox::roleSelected, this, &ChatRoomPage::insertAtRoleName);
    m_input->setRoles(m_session->roles());
    refreshBackdrop();
    rebuild();
}

// Loads the room in two steps, services first and then the chat data. The session is passed by
// shared pointer and so survives the awaits even if the page does not; after each await the page
// is checked before going on. The settings open one event loop turn after the data has arrived.
void ChatRoomPage::start(bool openSettingsAfter) {
    auto run = [](QPointer<ChatRoomPage> self, std::shared_ptr<GroupChatSession> session, bool settings) -> QCoro::Task<> {
        co_await session->initServices();
        if (!self) co_return;
        co_await session->loadChatData();
        if (self && settings)
            QTimer::singleShot(0, self, [self] {
                if (self) self->openSettings();
            });
    };
    fireAndForget(run(QPointer<ChatRoomPage>(this), m_session, openSettingsAfter));
}

// ---- GroupChatView ----

QString ChatRoomPage::inputText() const { return m_input->field()->toPlainText(); }

// setPlainText puts the cursor at the start, so it is moved to the end, where the user goes on
// typing.
void ChatRoomPage::setInputText(const QString &text) {
    QPlainTextEdit *field = m_input->field();
    field->setPlainText(text);
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

void ChatRoomPage::scrollToBottom() { m_list->scrollToBottom(); }

bool ChatRoomPage::isNearBottom() const { return m_list->isNearBottom(); }

// Copies the complete state from the session into bar, list, composer and background. It reads
// only the session, so it can be called at any time and as often as needed.
void ChatRoomPage::rebuild() {
    if (m_closing) return;
    const Json &record = m_session->chatRecord();
    const QString title = str(record, "title");
    m_bar->setTitle(title.isEmpty() ? L("群聊", "Group chat") : title);
    m_list->setData(m_session->messageSnapshot(), record, m_session->roles(), m_session->hasMore(),
                    m_session->isLoadingMore());
    m_input->setState(m_session->isSending(), m_session->messages().empty(), m_session->canStop());
    refreshBackdrop();
}

// Tries to refresh one row. With 20 messages, indices 0 to 19 go to the list, while -1 or 20 lead
// straight to a full rebuild.
void ChatRoomPage::messageChanged(int index) {
    if (m_closing) return;
    const std::vector<Json> &messages = m_session->messages();
    // A list out of step with the session takes the whole window again.
    if (index < 0 || size_t(index) >= messages.size() || !m_list->updateMessage(index, messages[size_t(index)]))
        rebuild();
}

void ChatRoomPage::showInfo(const QString &message) { ToastUtils::showInfo(message); }
void ChatRoomPage::showWarning(const QString &message) { ToastUtils::showWarning(message); }
void ChatRoomPage::showError(const QString &message) { ToastUtils::showError(message); }

QCoro::Task<bool> ChatRoomPage::confirmRegenerate() {
    co_return co_await DialogAwait::ask(
        this, QStringLiteral("groupConfirmRegenerate"), L("确认重新生成", "Confirm regenerate"),
        L("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?"), L("取消", "Cancel"),
        L("确定", "Confirm"));
}

// ---- actions ----

// A back request stops a running turn first (the user is never held in the room), then
// follows the guard.
void ChatRoomPage::handleBackPress() {
    // The turn must be stopped first: the false given to the guard says that nothing is running.
    m_session->stopTurn();
    answerBack(m_backGuard.press(false));
}

void ChatRoomPage::handleBackClick() {
    m_session->stopTurn();
    answerBack(m_backGuard.click(false));
}

// Armed leaves the room open and only shows the hint; Leave is the one outcome that closes the
// page.
void ChatRoomPage::answerBack(ChatBackGuard::Outcome outcome) {
    switch (outcome) {
    case ChatBackGuard::Outcome::Busy: break; // never: the turn was stopped before asking
    case ChatBackGuard::Outcome::Armed:
        ToastUtils::showInfo(L("再次点击返回键退出群聊", "Please click back again to exit group chat"));
        break;
    case ChatBackGuard::Outcome::Leave: leave(); break;
    }
}

void ChatRoomPage::leave() {
    AppNavigator *nav = AppNavigator::of(this);
    // pop() removes whichever page is on top, so it is used only when that is this one. Otherwise
    // the page deletes itself, later, because the event that led here may still be using it.
    if (nav && nav->currentPage() == this) nav->pop();
    else deleteLater();
}

// Puts "@name " at the cursor when the field has focus, otherwise at the end after a space. With
// "hi there", the anchor at 3 and the name Ann, the text becomes "hi @Ann there" and the cursor
// lands at 3 + 5 = 8, just before "there". Without focus, "hi" becomes "hi @Ann ".
void ChatRoomPage::insertAtRoleName(const QString &name) {
    QPlainTextEdit *field = m_input->field();
    const QString piece = QLatin1Char('@') + name + QLatin1Char(' ');
    QString text = field->toPlainText();
    if (field->hasFocus()) {
        // Read before setPlainText, which resets the cursor. The anchor is where a selection
        // began; selected text is kept, not replaced.
        const int at = std::clamp(field->textCursor().anchor(), 0, int(text.size()));
        text.insert(at, piece);
        field->setPlainText(text);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(at + int(piece.size()));
        field->setTextCursor(cursor);
    } else {
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + piece;
        setInputText(text);
        field->setFocus();
    }
}

void ChatRoomPage::openSettings() {
    // A hold leaves this mark on the button. The call that finds it clears it and returns without
    // opening the settings.
    if (m_more->property("held").toBool()) {
        m_more->setProperty("held", false);
        return;
    }
    AppNavigator *nav = AppNavigator::of(this);
    if (!nav) return;
    // The settings page works on the same session, so its changes are already there when the
    // signal asks for a new background.
    auto *page = new GroupChatSettingsPage(m_session);
    QPointer<ChatRoomPage> self(this);
    connect(page, &GroupChatSettingsPage::backgroundChanged, this, [self] {
        if (self) self->refreshBackdrop();
    });
    nav->push(page, QStringLiteral("/group_chat/settings"));
}

void ChatRoomPage::showContextDialog() {
    auto *dialog = new GroupContextDialog(m_session->lastContext(), this);
    fireAndForget([](QDialog *d) -> QCoro::Task<> { co_await DialogAwait::show(d); }(dialog));
}

// The message is taken by value because the list's callback passes a reference that may be gone
// once this coroutine resumes. A cancelled dialog gives no text, and the message stays as it was.
QCoro::Task<> ChatRoomPage::editMessage(Json message) {
    QPointer<ChatRoomPage> self(this);
    const std::optional<QString> text = co_await GroupMessageEditDialog::ask(this, str(message, "content"));
    if (!self || !text) co_return;
    co_await m_session->editMessage(std::move(message), *text);
}

// Acts as a toggle: asked for the content that is already playing, it stops the speech, otherwise
// it speaks it with the role's voice settings.
QCoro::Task<> ChatRoomPage::speak(Json message) {
    QPointer<ChatRoomPage> self(this);
    if (!m_speech) co_return;
    const QString content = str(message, "content");
    const GroupBubbleRules::Look look = GroupBubbleRules::look(message, m_session->chatRecord(), m_session->roles());
    const Json &record = m_session->chatRecord();
    // A record without an api object yields an empty one, so speak() is given an object in either
    // case. It is a copy, as the record may change during the await.
    const Json api = record.contains("api") && record["api"].is_object() ? record["api"] : Json::object();
    std::optional<QString> failure;
    try {
        if (m_speech->isPlaying(content)) co_await m_speech->stop();
        else co_await m_speech->speak(content, api, look.roleConfig, look.speechContentFilter);
    } catch (const std::exception &e) {
        // The text is carried out of the catch block and shown after it, and only if the page
        // still exists.
        failure = ChatPageMedia::speechFailureText(e);
    }
    if (failure && self) ToastUtils::showError(*failure);
}

// ---- background ----

const QPixmap &ChatRoomPage::backdrop() const { return m_backdrop->pixmap(); }

// Two cases count as unreadable: a reference that leads to no file, noted here in the page, and a
// file that the helper could not read.
bool ChatRoomPage::backgroundUnreadable() const { return m_unusableBackground || m_backdrop->unreadable(); }

bool ChatRoomPage::backdropPending() const { return m_backdrop->isPending(); }

// Brings the backdrop in line with the session's reference. It is called on build, rebuild,
// resize, show and a change in the settings, so each of these picks up the current file, blur and
// size. Without a reference the picture is dropped and paintEvent shows the plain window colour.
void ChatRoomPage::refreshBackdrop() {
    const std::optional<QString> &reference = m_session->backgroundReference();
    if (!reference) {
        m_backdrop->clear();
        return;
    }
    const std::optional<QString> file = GroupChatSession::backgroundFile(*reference);
    if (!file || file->isEmpty()) {
        // A reference outside the documents folder or of another kind: the dark veil.
        m_backdrop->clear();
        m_unusableBackground = true;
        update();
        return;
    }
    m_unusableBackground = false;
    // Asked for once shown: the size before that is not the page's.
    if (isVisible()) m_backdrop->request(*file, m_session->backgroundBlur(), size());
}

// Paints from back to front: window colour first, then the picture at the chosen opacity, so a low
// opacity lets the window colour through. If the picture is unreadable or not ready yet, a black
// veil with alpha 222 of 255, about 87 percent, stands in for it.
void ChatRoomPage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!m_session->backgroundReference()) return;
    if (backgroundUnreadable() || m_backdrop->pixmap().isNull()) {
        p.fillRect(rect(), QColor(0, 0, 0, 222));
        return;
    }
    // The stored opacity is limited to the valid range, so 1.7 paints as 1.0.
    p.setOpacity(std::clamp(m_session->backgroundOpacity(), 0.0, 1.0));
    m_backdrop->paint(p, rect());
}

void ChatRoomPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The picture is requested for a given size, so a new size needs a new request.
    refreshBackdrop();
}

// During build() the page is not visible yet and no picture is requested, so the first request
// comes from here or later.
void ChatRoomPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refreshBackdrop();
}

// ---- back ----

void ChatRoomPage::keyPressEvent(QKeyEvent *event) {
    // While a turn runs, Esc stops it, as in the one-to-one chat.
    if (event->key() == Qt::Key_Escape && m_session->canStop()) {
        // Returns without asking the guard, so an Esc that stops a turn does not count as the
        // first of the two presses that leave the room.
        m_session->stopTurn();
        event->accept();
        return;
    }
    // Alt+Left gets here even while a turn runs; handleBackPress then stops it.
    if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
        handleBackPress();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatRoomPage::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton) {
        handleBackPress();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool ChatRoomPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_more) {
        // Press and release only start and stop the hold timer and then go on to the button, which
        // still needs them for its normal click.
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_moreHold.start();
        else if (event->type() == QEvent::MouseButtonRelease) m_moreHold.stop();
        else if (event->type() == QEvent::ContextMenu) {
            showContextDialog();
            // Consumed here, so the right click is not handled a second time by the button or its
            // parents.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
