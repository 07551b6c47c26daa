/*
 * Keeps a search field that is either open or closed, with m_open as the single record of which.
 * showSearch() and hideSearch() flip it and call slide(), which animates the maximum height; the
 * finished handler reads m_open to settle the end state. Escape and the close button both go
 * through hideSearch().
 */
#include "widgets/input/SearchBar.h"

#include "l10n/L.h"
#include "platform/MotionSettings.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QToolButton>

SearchBar::SearchBar(const QString &prefix, QWidget *parent) : QWidget(parent) {
    setObjectName(prefix + QStringLiteral("SearchBar"));
    const ThemeColors &c = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(prefix + QStringLiteral("SearchField"));
    m_field->addAction(AppIcons::feather(QStringLiteral("search"), c.onSurfaceVariant), QLineEdit::LeadingPosition);
    m_field->installEventFilter(this);
    m_close = AppIcons::toolButton(this, prefix + QStringLiteral("SearchClose"), QStringLiteral("x"), c.onSurface,
                                   L("关闭搜索", "Close search"));
    row->addWidget(m_field, 1);
    row->addWidget(m_close);
    connect(m_field, &QLineEdit::textChanged, this, &SearchBar::textChanged);
    connect(m_close, &QToolButton::clicked, this, &SearchBar::hideSearch);
    m_anim = new QPropertyAnimation(this, "maximumHeight", this);
    m_anim->setDuration(kSlideMs);
    connect(m_anim, &QPropertyAnimation::finished, this, [this] {
        // Once open, the limit is lifted so the layout can size the bar freely; once closed, the
        // bar is really hidden, not just flat.
        if (m_open) setMaximumHeight(QWIDGETSIZE_MAX);
        else hide();
    });
    hide();
}

void SearchBar::setPlaceholder(const QString &text) { m_field->setPlaceholderText(text); }

QString SearchBar::text() const { return m_field->text(); }

void SearchBar::showSearch() {
    if (m_open) {
        m_field->setFocus();
        return;
    }
    m_open = true;
    m_field->clear();
    slide(true);
    m_field->setFocus();
    emit opened();
}

void SearchBar::hideSearch() {
    if (!m_open) return;
    // Set before the field is cleared, so whoever hears the empty text already finds isOpen()
    // false; closed() follows last.
    m_open = false;
    slide(false);
    m_field->clear(); // reports the empty text
    emit closed();
}

void SearchBar::slide(bool show) {
    m_anim->stop();
    if (!MotionSettings::animationsEnabled()) {
        // A slide stopped halfway may have left a partial limit, and its finished handler will not
        // run.
        setMaximumHeight(QWIDGETSIZE_MAX);
        setVisible(show);
        return;
    }
    const int full = sizeHint().height();
    // Starts from the height now shown, so a reversed slide does not jump: closing at 20 of 48
    // pixels runs from 20 to 0.
    const int from = isVisible() ? std::min(height(), full) : 0;
    setMaximumHeight(from);
    QWidget::show();
    m_anim->setStartValue(from);
    m_anim->setEndValue(show ? full : 0);
    m_anim->start();
}

bool SearchBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hideSearch();
        // Consumed, so the same Escape does not also act on the field.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
