#include "pages/chat_tools/ToolsPageBar.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ToolsPageBar::ToolsPageBar(QWidget *page, const QString &title, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("toolsPageBar"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 6, 8, 6);
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("pageBack"));
    back->setIcon(AppIcons::feather(QStringLiteral("arrow-left"), Qt::white));
    back->setToolTip(L("返回", "Back"));
    back->setShortcut(QKeySequence(Qt::Key_Escape));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] { closePage(m_page); });
    m_row->addWidget(back);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont f = m_title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    m_title->setFont(f);
    m_row->addWidget(m_title, 1);
}

void ToolsPageBar::setTitleWidget(QWidget *widget) {
    m_title->hide();
    m_row->insertWidget(1, widget, 1);
}

void ToolsPageBar::addAction(QWidget *action) { m_row->addWidget(action); }

void ToolsPageBar::closePage(QWidget *page) {
    if (!page) return;
    AppNavigator *nav = AppNavigator::of(page);
    if (nav && nav->currentPage() == page) nav->pop();
    else page->deleteLater();
}
