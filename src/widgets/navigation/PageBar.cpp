#include "widgets/navigation/PageBar.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

PageBar::PageBar(QWidget *parent, Lead lead, const QString &leadName) : QWidget(parent) {
    setObjectName(QStringLiteral("AppBar"));
    const auto &colors = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(AppTheme::metrics().spacing, AppTheme::metrics().spacingSmall, AppTheme::metrics().spacing,
                            AppTheme::metrics().spacingSmall);
    if (lead != Lead::None) {
        m_lead = new QToolButton(this);
        const bool back = lead == Lead::Back;
        m_lead->setObjectName(!leadName.isEmpty() ? leadName : back ? QStringLiteral("BackButton") : QStringLiteral("CloseButton"));
        m_lead->setIcon(AppIcons::feather(back ? QStringLiteral("arrow-left") : QStringLiteral("x"), colors.onSurface));
        m_lead->setAutoRaise(true);
        m_lead->setCursor(Qt::PointingHandCursor);
        connect(m_lead, &QToolButton::clicked, this, [this] {
            if (m_onLead) m_onLead();
            else if (AppNavigator *nav = AppNavigator::of(this)) nav->pop();
        });
        row->addWidget(m_lead);
    }
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont font = m_title->font();
    font.setPointSize(AppTheme::metrics().fontSizeTitle - 2);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setAlignment(Qt::AlignCenter);
    row->addWidget(m_title, 1);
    // Keeps the title centred across from the lead.
    if (m_lead) row->addSpacing(m_lead->sizeHint().width());
}

void PageBar::setOnLead(std::function<void()> action) { m_onLead = std::move(action); }

void PageBar::setTitle(const QString &title) {
    m_titleText = title;
    m_title->setText(title);
}
