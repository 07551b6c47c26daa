/*
 * Builds a row of back button, title and trailing buttons, and offers the same icon button style
 * to callers. The bar keeps no page state: going back is left to whichever navigator holds it.
 */
#include "pages/creator/CreatorPageBar.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

CreatorPageBar::CreatorPageBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CreatorPageBar"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(4, 4, 8, 4);
    m_back = iconButton(this, QStringLiteral("BackButton"), QStringLiteral("arrow-left"));
    // The navigator is looked up at the click, because the bar is built before its page is placed
    // in one; without one the click does nothing.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (AppNavigator *nav = AppNavigator::of(this)) nav->pop();
    });
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("PageTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 15pt;"));
    m_title->setTextFormat(Qt::PlainText);
    m_row->addWidget(m_back);
    // The title takes all spare width, which pushes widgets added later to the end.
    m_row->addWidget(m_title, 1);
}

void CreatorPageBar::setTitle(const QString &title) { m_title->setText(title); }

void CreatorPageBar::addTrailing(QWidget *widget) { m_row->addWidget(widget); }

QToolButton *CreatorPageBar::iconButton(QWidget *parent, const QString &name, const QString &icon, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(AppIcons::feather(icon, AppTheme::colors().onSurface));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
