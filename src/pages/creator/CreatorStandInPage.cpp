/*
 * Lays out a title bar over either blank space or a centred spinner. The title comes from a stored
 * function, called once while building and again on each language change.
 */
#include "pages/creator/CreatorStandInPage.h"

#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

CreatorStandInPage::CreatorStandInPage(Kind kind, std::function<QString()> title, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)) {
    setObjectName(kind == Kind::Progress ? QStringLiteral("CreatorProgressPage") : QStringLiteral("CreatorStandInPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("PageTitle"));
    // Reads m_title, since the parameter has been moved from; an empty function gives an empty
    // title.
    m_bar->setTitle(m_title ? m_title() : QString());
    column->addWidget(m_bar);
    if (kind == Kind::Progress) {
        // This stretch and the one below share the free height, which centres the spinner.
        column->addStretch(1);
        column->addWidget(new Spinner(36, 3, AppTheme::colors().primary, this), 0, Qt::AlignCenter);
    }
    column->addStretch(1);
}

void CreatorStandInPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange && m_title) m_bar->setTitle(m_title());
    QWidget::changeEvent(event);
}
