/*
 * Draws one conversation as a row and turns mouse, key and menu input into calls on the callbacks
 * it was given. Record data enters through setSummary, which the constructor also uses, so a card
 * can be refreshed in place without being rebuilt. The press, move and release handlers share
 * m_pressed, m_longPressed and the m_hold timer, which together decide whether a press ends as a
 * click, a long press or a drag. An unset callback makes its input do nothing.
 */
#include "pages/chat_list/ChatCard.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "services/chat_list/ChatListLogic.h"
#include "utils/share/TimeAgoUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/avatar/StackedAvatars.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A record that is not an object, a missing key and a value that is not a string all give an empty
// string, so an incomplete summary leaves a blank line instead of raising a JSON error.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

ChatCard::ChatCard(const Json &summary, Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("ChatCard"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 10, 8, 10);
    m_row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A line too long for the card ends in "…", whole in its tooltip.
    m_title = new ElidedText<QLabel>(QString(), this, Qt::ElideRight);
    m_title->setObjectName(QStringLiteral("ChatTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_second = new ElidedText<QLabel>(QString(), this, Qt::ElideRight);
    m_second->setObjectName(QStringLiteral("ChatLastMessage"));
    m_second->setTextFormat(Qt::PlainText);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("ChatTime"));
    m_time->setTextFormat(Qt::PlainText);
    const QString dim = AppTheme::colors().onSurfaceVariant.name();
    m_second->setStyleSheet(QStringLiteral("color: %1;").arg(dim));
    m_time->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2pt;").arg(dim).arg(AppTheme::metrics().fontSizeSmall - 2));
    // The labels let the mouse through, so a press on the text reaches the card's own handlers.
    for (QLabel *l : {titleLabel(), secondLineLabel(), m_time}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    texts->addWidget(m_second);
    texts->addWidget(m_time);
    m_star = new QToolButton(this);
    m_star->setObjectName(QStringLiteral("PinButton"));
    m_star->setAutoRaise(true);
    m_star->setIconSize(QSize(22, 22));
    // Reads m_id at click time, so the star follows the record of the latest setSummary.
    connect(m_star, &QToolButton::clicked, this, [this] {
        if (m_actions.togglePin) m_actions.togglePin(m_id);
    });
    m_row->addLayout(texts, 1);
    m_row->addWidget(m_star);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        // A press that has ended or turned into a drag is ignored. Otherwise the flag is set
        // before the callback runs, so the release that follows does not open the chat as well.
        if (!m_pressed) return;
        m_longPressed = true;
        if (m_actions.longPress) m_actions.longPress(m_id, m_titleText);
    });
    // Comes last because it writes into the labels, the star and the row created above.
    setSummary(summary);
}

QLabel *ChatCard::titleLabel() const { return m_title; }
QLabel *ChatCard::secondLineLabel() const { return m_second; }

// The key joins kind, avatar and roles. While it stays the same the widget on show is kept, so a
// refresh that changes just the message or the time does not build the picture anew.
void ChatCard::setPicture(const Json &summary) {
    const ChatListLogic::Picture p = ChatListLogic::pictureOf(summary);
    const QString key = QString::number(int(p.kind)) + QLatin1Char('|') + p.avatar + QLatin1Char('|') + dumpJson(p.roles);
    if (m_picture && key == m_pictureKey) return;
    m_pictureKey = key;
    // Deleting a widget also takes it out of m_row, so its successor can go in at index 0, left of
    // the texts. On the first call m_picture is null and the delete does nothing.
    delete m_picture;
    switch (p.kind) {
    case ChatListLogic::Picture::Stacked:
        m_picture = new StackedAvatars(p.roles, std::nullopt, 32, 0.65, 3, this);
        break;
    case ChatListLogic::Picture::Avatar: m_picture = new AvatarWidget(p.avatar, 50, false, true, this); break;
    case ChatListLogic::Picture::Icon: m_picture = new AvatarWidget(QString(), 50, true, false, this); break;
    }
    m_picture->setObjectName(QStringLiteral("ChatPicture"));
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->insertWidget(0, m_picture);
}

void ChatCard::setSummary(const Json &summary) {
    m_id = textOf(summary, "id");
    m_titleText = textOf(summary, "title");
    m_title->setFullText(m_titleText);
    m_second->setFullText(ChatListLogic::secondLine(summary));
    // A time that cannot be parsed leaves the label empty.
    const auto when = TimeText::toDateTime(textOf(summary, "updated_at"));
    m_time->setText(when ? TimeAgoUtils::format(*when) : QString());
    m_pinned = ChatListLogic::isPinned(summary);
    m_star->setIcon(AppIcons::material(m_pinned ? QStringLiteral("star") : QStringLiteral("star_border"),
                                       m_pinned ? AppTheme::colors().primary : AppTheme::colors().onSurfaceVariant));
    m_star->setToolTip(m_pinned ? L("取消置顶", "Unpin") : L("置顶", "Pin"));
    setAccessibleName(m_titleText);
    setPicture(summary);
}

void ChatCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_longPressed = false;
        m_pressPos = event->position().toPoint();
        m_hold.start();
        setFocus(Qt::MouseFocusReason);
    }
    QWidget::mousePressEvent(event);
}

void ChatCard::mouseMoveEvent(QMouseEvent *event) {
    // The distance is the sum of both axes: 5 px across and 4 px down make 9 and end the press,
    // while 4 and 4 make 8 and still count as holding still.
    if (m_pressed && (event->position().toPoint() - m_pressPos).manhattanLength() > 8) {
        m_pressed = false; // a drag (the swipe) is not a press
        m_hold.stop();
    }
    QWidget::mouseMoveEvent(event);
}

void ChatCard::mouseReleaseEvent(QMouseEvent *event) {
    // Worked out before the state is reset below. A release after the long press fired, after a
    // drag or outside the card is no click.
    const bool click = m_pressed && !m_longPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    m_hold.stop();
    if (click && m_actions.open) m_actions.open(m_id);
    QWidget::mouseReleaseEvent(event);
}

// Handled keys return without reaching QWidget, so they do not travel on to the parent; other keys
// do get passed on.
void ChatCard::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_actions.open) m_actions.open(m_id);
        return;
    case Qt::Key_Delete:
        if (m_actions.remove) m_actions.remove(m_id);
        return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void ChatCard::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.addAction(L("打开", "Open"), this, [this] {
        if (m_actions.open) m_actions.open(m_id);
    });
    QAction *settings = menu.addAction(L("设置", "Settings"), this, [this] {
        if (m_actions.settings) m_actions.settings(m_id);
    });
    // Asked each time the menu opens; without the callback the entry stays grey.
    settings->setEnabled(m_actions.settingsEnabled && m_actions.settingsEnabled());
    menu.addAction(L("复制最后的消息", "Copy last messages"), this, [this] {
        if (m_actions.longPress) m_actions.longPress(m_id, m_titleText);
    });
    menu.addAction(m_pinned ? L("取消置顶", "Unpin") : L("置顶", "Pin"), this, [this] {
        if (m_actions.togglePin) m_actions.togglePin(m_id);
    });
    menu.addSeparator();
    menu.addAction(L("删除", "Delete"), this, [this] {
        if (m_actions.remove) m_actions.remove(m_id);
    });
    menu.exec(event->globalPos());
}

void ChatCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors &c = AppTheme::colors();
    QColor fill = c.surfaceContainer;
    // Focus wins over hover, so the card the keys act on stays visible under a moving mouse.
    if (hasFocus()) fill = c.surfaceContainerHighest;
    else if (underMouse()) fill = c.surfaceContainerHigh;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect().adjusted(4, 2, -4, -2), AppTheme::metrics().radius, AppTheme::metrics().radius);
}

// The fill in paintEvent depends on focus, so gaining it asks for a repaint.
void ChatCard::focusInEvent(QFocusEvent *event) {
    update();
    QWidget::focusInEvent(event);
}

void ChatCard::focusOutEvent(QFocusEvent *event) {
    update();
    QWidget::focusOutEvent(event);
}
