/*
 * Lays out an icon, a title and a hint in one centred column that can take further widgets below
 * them. The column ends in a stretch, and each addition goes in just before it, so additions stay
 * under the texts in the order they were made. The static factory builds the state, then applies
 * its names, texts and button.
 */
#include "widgets/rows/EmptyState.h"

#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyState::EmptyState(const QString &name, const QIcon &icon, QWidget *parent, int iconSize) : QWidget(parent) {
    setObjectName(name);
    const QString grey = AppTheme::colors().onSurfaceVariant.name();
    m_column = new QVBoxLayout(this);
    m_column->addStretch(1);
    auto *picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(iconSize, iconSize));
    picture->setAlignment(Qt::AlignCenter);
    m_column->addWidget(picture);
    m_title = new QLabel(this);
    m_title->setObjectName(name + QStringLiteral("Title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("color: %1; font-size: 16pt;").arg(grey));
    m_column->addWidget(m_title);
    m_hint = new QLabel(this);
    m_hint->setObjectName(name + QStringLiteral("Hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(grey));
    m_hint->hide();
    m_column->addWidget(m_hint);
    // Stretches of 1 above and 2 below set the content above the middle: of 300 px to spare, 100
    // go above it and 200 below.
    m_column->addStretch(2);
}

void EmptyState::setTexts(const QString &title, const QString &hint) {
    m_title->setText(title);
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

void EmptyState::addCentred(QWidget *widget) {
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(widget);
    row->addStretch(1);
    // The index count() - 1 is that of the closing stretch. With five items the spacing goes in at
    // 4, the count becomes six, and the row follows at 5.
    m_column->insertSpacing(m_column->count() - 1, AppTheme::metrics().spacingLarge);
    m_column->insertLayout(m_column->count() - 1, row);
}

EmptyState *EmptyState::make(QWidget *parent, const Options &o) {
    auto *state = new EmptyState(o.name, o.icon, parent, o.iconSize);
    if (!o.textName.isEmpty()) state->m_title->setObjectName(o.textName);
    if (!o.hintName.isEmpty()) state->m_hint->setObjectName(o.hintName);
    state->setTexts(o.text, o.hint);
    if (!o.buttonText.isEmpty()) {
        auto *button = new QPushButton(o.buttonIcon, o.buttonText, state);
        button->setObjectName(o.buttonName);
        // An empty function stays unconnected, as calling one throws.
        if (o.onClick) QObject::connect(button, &QPushButton::clicked, state, o.onClick);
        state->addCentred(button);
    }
    return state;
}
