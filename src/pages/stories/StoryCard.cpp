/*
 * Shows one story as a rounded, clickable card and turns mouse, keyboard and context-menu input
 * into the callbacks handed to the constructor. The card keeps no copy of the entry: setStory puts
 * its title and description into labels and passes the pictures on, and the callbacks decide what
 * opening, settings and deletion mean. A callback may be empty, so each is tested before it is
 * called. Pointer and focus together decide whether the two buttons show, and paintEvent reads the
 * same two states for the background and the ring.
 */
#include "pages/stories/StoryCard.h"

#include "l10n/L.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StoryLibrary.h"
#include "widgets/avatar/StackedAvatars.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString settingsText() { return L("故事设置", "Story settings"); }
QString deleteText() { return L("删除", "Delete"); }
} // namespace

// The labels, the row and the buttons must exist before the last two calls: setStory writes into
// the labels and puts the avatars into m_row, and retranslate sets the buttons' tooltips. The
// avatars are added last yet stand leftmost, because setPictures inserts them at index 0.
StoryCard::StoryCard(const Json &entry, const QStringList &pictures, Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("StoryCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes Qt repaint the card when the pointer enters or leaves; paintEvent picks its
    // fill from underMouse and needs that repaint.
    setAttribute(Qt::WA_Hover);
    const ThemeColors &c = AppTheme::colors();
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 12, 12, 12);
    m_row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("StoryCardTitle"));
    // Left to itself, QLabel guesses the format, and a title containing tags could be drawn as
    // rich text.
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSize(AppTheme::metrics().fontSize + 1);
    m_title->setFont(bold);
    m_description = new ClampedLabel(QString(), 2, this);
    m_description->setObjectName(QStringLiteral("StoryCardDescription"));
    QPalette muted = m_description->palette();
    muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_description->setPalette(muted);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    m_settingsButton = AppIcons::toolButton(this, QStringLiteral("StoryCardSettings"), QStringLiteral("settings"),
                                            c.onSurfaceVariant);
    m_deleteButton = AppIcons::toolButton(this, QStringLiteral("StoryCardDelete"), QStringLiteral("trash-2"), c.error);
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (m_actions.settings) m_actions.settings();
    });
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        if (m_actions.remove) m_actions.remove();
    });
    m_row->addLayout(texts, 1);
    m_row->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    m_row->addWidget(m_deleteButton, 0, Qt::AlignVCenter);
    showHoverButtons(false);
    setStory(entry, pictures);
    retranslate();
}

// The avatars are rebuilt only on the first call, while m_avatars is still null, or when the list
// differs from the one last shown. An empty description hides its label, so the layout leaves no
// gap under the title.
void StoryCard::setStory(const Json &entry, const QStringList &pictures) {
    m_title->setText(StoryLibrary::displayTitle(entry));
    const QString description = StoryDocument::textAt(entry, "description");
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    if (!m_avatars || pictures != m_pictures) setPictures(pictures);
}

void StoryCard::setPictures(const QStringList &pictures) {
    m_pictures = pictures;
    auto *fresh = new StackedAvatars(pictures, 32, 0.5, 3, this);
    fresh->setObjectName(QStringLiteral("StoryCardAvatars"));
    if (m_avatars) {
        m_row->replaceWidget(m_avatars, fresh);
        delete m_avatars;
    } else {
        m_row->insertWidget(0, fresh, 0, Qt::AlignVCenter);
    }
    m_avatars = fresh;
}

QString StoryCard::title() const { return m_title->text(); }

void StoryCard::retranslate() {
    m_settingsButton->setToolTip(settingsText());
    m_deleteButton->setToolTip(deleteText());
    // A missing settingsEnabled counts as enabled. The button's state is refreshed only here, at
    // construction and on a language change, whereas the menu asks again each time it opens.
    const bool enabled = !m_actions.settingsEnabled || m_actions.settingsEnabled();
    m_settingsButton->setEnabled(enabled);
}

void StoryCard::showHoverButtons(bool show) {
    // The buttons keep their room, so the text does not move under the pointer.
    for (QToolButton *b : {m_settingsButton, m_deleteButton}) {
        QSizePolicy p = b->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        b->setSizePolicy(p);
        b->setVisible(show);
    }
}

void StoryCard::mouseReleaseEvent(QMouseEvent *event) {
    // The release position is tested so that pressing on the card and letting go outside it does
    // not open the story.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_actions.open) {
        m_actions.open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Handled keys return without the base handler, which would ignore the event and let it travel on
// to the parent.
void StoryCard::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_actions.open) m_actions.open();
        return;
    case Qt::Key_Delete:
        if (m_actions.remove) m_actions.remove();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void StoryCard::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.setToolTipsVisible(true);
    QAction *settings = menu.addAction(AppIcons::feather(QStringLiteral("settings"), AppTheme::colors().onSurface),
                                       settingsText());
    settings->setObjectName(QStringLiteral("StoryCardSettingsAction"));
    settings->setEnabled(!m_actions.settingsEnabled || m_actions.settingsEnabled());
    if (!settings->isEnabled()) settings->setToolTip(L("故事设置暂不可用", "Story settings: not available yet"));
    QAction *remove = menu.addAction(AppIcons::feather(QStringLiteral("trash-2"), AppTheme::colors().error),
                                     deleteText());
    remove->setObjectName(QStringLiteral("StoryCardDeleteAction"));
    // exec returns null when the menu is dismissed, which matches neither action, so nothing runs.
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == settings && m_actions.settings) m_actions.settings();
    else if (chosen == remove && m_actions.remove) m_actions.remove();
}

void StoryCard::enterEvent(QEnterEvent *event) {
    showHoverButtons(true);
    QWidget::enterEvent(event);
}

void StoryCard::leaveEvent(QEvent *event) {
    // Focus keeps the buttons up after the pointer has gone. focusOutEvent does the reverse, so
    // they hide once neither remains.
    if (!hasFocus()) showHoverButtons(false);
    QWidget::leaveEvent(event);
}

void StoryCard::focusInEvent(QFocusEvent *event) {
    showHoverButtons(true);
    update();
    QWidget::focusInEvent(event);
}

void StoryCard::focusOutEvent(QFocusEvent *event) {
    if (!underMouse()) showHoverButtons(false);
    update();
    QWidget::focusOutEvent(event);
}

void StoryCard::paintEvent(QPaintEvent *) {
    const ThemeColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-unit inset puts the outline on pixel centres: a card 200 wide gets a path from 0.5
    // to 199.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, underMouse() ? c.surfaceContainerHighest : c.surfaceContainerHigh);
    if (hasFocus()) {
        p.setPen(QPen(c.primary, 2));
        p.drawPath(path);
    }
}

void StoryCard::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
