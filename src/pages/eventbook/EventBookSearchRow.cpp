/*
 * Shows and hides a search field and signals changes of its text and of its open state. The owner
 * opens the row; the owner, the close button or Esc closes it again. While the row is closed,
 * text() is empty, so a listener can use it as the current filter without asking isOpen().
 */
#include "pages/eventbook/EventBookSearchRow.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

EventBookSearchRow::EventBookSearchRow(const QString &objectName, QWidget *parent) : QWidget(parent) {
    setObjectName(objectName);
    const auto &colors = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(objectName + QStringLiteral("Field"));
    m_field->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant), QLineEdit::LeadingPosition);
    m_field->installEventFilter(this);
    m_close = new QToolButton(this);
    m_close->setObjectName(objectName + QStringLiteral("Close"));
    m_close->setIcon(AppIcons::feather(QStringLiteral("x"), colors.onSurface));
    m_close->setAutoRaise(true);
    row->addWidget(m_field, 1);
    row->addWidget(m_close);
    connect(m_field, &QLineEdit::textChanged, this, &EventBookSearchRow::textChanged);
    connect(m_close, &QToolButton::clicked, this, &EventBookSearchRow::close);
    setVisible(false);
}

void EventBookSearchRow::setHint(const QString &hint) { m_field->setPlaceholderText(hint); }

QString EventBookSearchRow::text() const { return m_open ? m_field->text() : QString(); }

void EventBookSearchRow::open() {
    if (m_open) return;
    m_open = true;
    setVisible(true);
    m_field->setFocus();
    emit openChanged(true);
}

// m_open drops before the field is cleared, so a textChanged listener already sees a closed row.
// With "ab" typed, textChanged and then openChanged are sent; with an empty field, just
// openChanged.
void EventBookSearchRow::close() {
    if (!m_open) return;
    m_open = false;
    m_field->clear();
    setVisible(false);
    emit openChanged(false);
}

bool EventBookSearchRow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        // Consumes the key, so a parent that also handles Esc doesn't act on the same press.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
