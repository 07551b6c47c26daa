/*
 * Lays out the composer and keeps its buttons, field height and role strip in step with two
 * sources: the flags the room passes to setState and the text being typed. Either source ends in
 * refreshButtons, which repaints the icons and sets which buttons can be pressed; canSend is the
 * one test for sending, shared by the Enter key and the send button. Nothing is sent from here:
 * presses leave as signals, and the field's text is neither read out for sending nor cleared.
 */
#include "widgets/group_chat/GroupChatInputBox.h"

#include "l10n/L.h"
#include "widgets/chat/InputRowFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/SendKeys.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Height of the open strip in pixels; the chip row's margins of 8 above and below leave 44 for the
// chips.
constexpr int kStripHeight = 60;
constexpr int kMaxFieldHeight = 150;

// Sets icon and enabled state together so that they cannot disagree. Disabled wins over primary: a
// disabled send button is half-transparent white, not the primary colour.
void paintIcon(QToolButton *button, const QString &icon, int size, bool enabled, bool primary) {
    const QColor colour = !enabled ? QColor(255, 255, 255, 128) : primary ? AppTheme::colors().primary : Qt::white;
    button->setIcon(AppIcons::material(icon, colour, size));
    button->setIconSize(QSize(size, size));
    button->setEnabled(enabled);
}
} // namespace

GroupChatInputBox::GroupChatInputBox(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupChatInputBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(4);

    m_stripScroll = new QScrollArea(this);
    m_stripScroll->setObjectName(QStringLiteral("groupRoleStrip"));
    m_stripScroll->setWidgetResizable(true);
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The closed strip has height 0 and is not hidden, so the animation can open it by height
    // alone.
    m_stripScroll->setFixedHeight(0);
    m_strip = new QWidget(m_stripScroll);
    m_chips = new QHBoxLayout(m_strip);
    m_chips->setContentsMargins(0, 8, 0, 8);
    // The stretch pushes the chips to the left. It must stay the last item, because setRoles
    // counts on it.
    m_chips->addStretch();
    m_stripScroll->setWidget(m_strip);
    column->addWidget(m_stripScroll);
    connect(&m_stripAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_stripScroll->setFixedHeight(value.toInt()); });
    m_stripAnim.setDuration(300);
    m_stripAnim.setEasingCurve(QEasingCurve::InOutCubic);

    // The one-to-one chat's input row: the field and its buttons on a veil that keeps them
    // readable over the room's background.
    m_row = new InputRowFrame(this);
    m_row->setObjectName(QStringLiteral("groupInputRow"));
    auto *bar = new QHBoxLayout(m_row);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(4);
    m_regenerate = AppIcons::toolButton(this, QStringLiteral("groupRegenerate"), QIcon());
    m_regenerate->setToolTip(L("重写", "Regenerate"));
    m_mention = AppIcons::toolButton(this, QStringLiteral("groupMention"), QIcon());
    m_mention->setToolTip(L("@角色", "@Role"));
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("groupInputField"));
    InputRowFrame::styleField(m_field);
    m_field->setPlaceholderText(L("输入消息...", "Input message..."));
    m_field->setTabChangesFocus(true);
    m_keys = new SendKeys(m_field);
    // Enter can arrive at any time, so it has to pass canSend here; during a turn it does nothing.
    connect(m_keys, &SendKeys::sendPressed, this, [this] {
        if (canSend()) emit sendRequested();
    });
    // A composition that starts or ends changes the result of canSend, so the send button is
    // refreshed for it too.
    connect(m_keys, &SendKeys::composingChanged, this, [this] { refreshButtons(); });
    m_send = AppIcons::toolButton(this, QStringLiteral("groupSend"), QIcon());
    m_send->setToolTip(L("发送 (Enter)", "Send (Enter)"));
    bar->addWidget(m_regenerate, 0, Qt::AlignBottom);
    bar->addWidget(m_mention, 0, Qt::AlignBottom);
    bar->addWidget(m_field, 1);
    bar->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(m_row);
    auto *hint = new QLabel(SendKeys::hint(), this);
    hint->setObjectName(QStringLiteral("groupSendHint"));
    hint->setAlignment(Qt::AlignCenter);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    hint->setStyleSheet(QStringLiteral("QLabel { color: rgba(255,255,255,150); background: transparent; }"));
    column->addWidget(hint);

    connect(m_regenerate, &QToolButton::clicked, this, &GroupChatInputBox::regenerateRequested);
    connect(m_mention, &QToolButton::clicked, this, &GroupChatInputBox::toggleRoleList);
    // While a turn runs the send button stops it, as in the one-to-one chat.
    connect(m_send, &QToolButton::clicked, this, [this] {
        // No canSend test is needed: refreshButtons disables the button whenever canSend is false
        // and there is nothing to stop.
        if (m_canStop) emit stopRequested();
        else emit sendRequested();
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitFieldHeight();
        refreshButtons();
        emit textEdited(m_field->toPlainText());
    });
    // Both calls read the field, and refreshButtons also needs m_keys and all three buttons, so
    // they come after everything is built.
    fitFieldHeight();
    refreshButtons();
}

void GroupChatInputBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    InputRowFrame::paintBoxGround(p, rect());
}

// The two flags act separately: with isProcessing alone the field is read-only and send is
// disabled, while canStop turns the same button into an enabled stop button.
void GroupChatInputBox::setState(bool isProcessing, bool messagesEmpty, bool canStop) {
    m_processing = isProcessing;
    m_messagesEmpty = messagesEmpty;
    m_canStop = canStop;
    m_row->setRunning(isProcessing);
    m_field->setReadOnly(isProcessing);
    refreshButtons();
}

void GroupChatInputBox::setRoles(const std::vector<Json> &roles) {
    // Stops at one item to spare the trailing stretch. A layout item does not own its widget, so
    // both are deleted.
    while (m_chips->count() > 1) {
        QLayoutItem *item = m_chips->takeAt(0);
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (const Json &role : roles) {
        const QString name = str(role, "name");
        auto *chip = new QPushButton(name, m_strip);
        chip->setObjectName(QStringLiteral("groupRoleChip"));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral("QPushButton{border-radius:14px;padding:4px 12px;}"));
        // The name is captured by value, since `role` refers to a loop element the chip outlives.
        connect(chip, &QPushButton::clicked, this, [this, name] {
            emit roleSelected(name);
            setRoleListShown(false);
        });
        // Inserting at 0, 1, 2 and so on keeps the given order and leaves the stretch last.
        m_chips->insertWidget(index++, chip);
    }
}

void GroupChatInputBox::toggleRoleList() { setRoleListShown(!m_showRoleList); }

void GroupChatInputBox::setRoleListShown(bool shown) {
    if (m_showRoleList == shown) return;
    m_showRoleList = shown;
    m_stripAnim.stop();
    // Starts from the present height, so a reversal halfway does not jump: closing at 35 runs from
    // 35 to 0, not from 60.
    m_stripAnim.setStartValue(m_stripScroll->height());
    m_stripAnim.setEndValue(shown ? kStripHeight : 0);
    m_stripAnim.start();
}

void GroupChatInputBox::refreshButtons() {
    paintIcon(m_regenerate, QStringLiteral("refresh"), 24, !m_messagesEmpty && !m_processing, false);
    paintIcon(m_mention, QStringLiteral("alternate_email"), 18, !m_processing, false);
    m_send->setProperty("stop", m_canStop);
    if (m_canStop) {
        paintIcon(m_send, QStringLiteral("stop_circle"), 24, true, true);
        m_send->setToolTip(L("停止 (Esc)", "Stop (Esc)"));
    } else {
        paintIcon(m_send, QStringLiteral("send"), 24, canSend(), true);
        m_send->setToolTip(L("发送 (Enter)", "Send (Enter)"));
    }
}

void GroupChatInputBox::fitFieldHeight() {
    const QFontMetrics metrics(m_field->font());
    // An empty field still gets one line, and a text of nine lines gets five.
    const int lines = std::clamp(m_field->document()->lineCount(), 1, 5);
    const int frame = int(m_field->document()->documentMargin() * 2) + m_field->frameWidth() * 2 + 4;
    // With a line spacing of 20 and a frame of 12, three lines give 72. Large fonts meet the cap:
    // five lines of 30 plus 12 make 162, cut to 150.
    m_field->setFixedHeight(std::min(kMaxFieldHeight, lines * metrics.lineSpacing() + frame));
}

bool GroupChatInputBox::canSend() const {
    // Text of spaces or line breaks alone does not count as a message.
    return !m_processing && !m_keys->isComposing() && !m_field->toPlainText().trimmed().isEmpty();
}
