/*
 * Lays out an arrow, a title and any later icon buttons in one row, all the buttons coming from
 * one factory. An arrow click and the platform's Back key both end in goBack(), which looks the
 * navigator up on each call, so the same bar works on a navigator page and in a plain window.
 */
#include "widgets/navigation/PageTitleBar.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>

namespace {

QToolButton *iconButton(QWidget *parent, const QString &featherIcon, const QString &toolTip, const QString &objectName) {
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(AppIcons::feather(featherIcon, AppTheme::colors().onSurface));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

} // namespace

PageTitleBar::PageTitleBar(const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PageTitleBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 8, 4);
    row->setSpacing(4);
    m_back = iconButton(this, QStringLiteral("arrow-left"), L("返回", "Back"), QStringLiteral("BackButton"));
    connect(m_back, &QToolButton::clicked, this, &PageTitleBar::goBack);
    // A shortcut's default scope is the window, so the key works wherever the focus is in it, not
    // just on the bar.
    auto *shortcut = new QShortcut(QKeySequence::Back, this);
    connect(shortcut, &QShortcut::activated, this, &PageTitleBar::goBack);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("PageTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    m_title->setFont(font);
    row->addWidget(m_back);
    // The title takes the whole stretch, which pushes buttons appended by addAction() to the right
    // end in call order.
    row->addWidget(m_title, 1);
}

QToolButton *PageTitleBar::addAction(const QString &featherIcon, const QString &toolTip, const QString &objectName) {
    QToolButton *button = iconButton(this, featherIcon, toolTip, objectName);
    layout()->addWidget(button);
    return button;
}

void PageTitleBar::goBack() {
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->isAncestorOf(this)) {
        // A page under the top one is hidden; only the top one goes back.
        QWidget *top = nav->currentPage();
        if (top && top->isAncestorOf(this)) nav->pop();
        // Returns even when nothing was popped: falling through would close the window that holds
        // the whole navigator.
        return;
    }
    window()->close();
}
