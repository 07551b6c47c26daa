/*
 * Puts a check box above a wrapped explanatory line and passes its toggles to one callback, while
 * changes made through setChecked stay silent.
 */
#include "pages/chat_settings/ChatSwitchRow.h"

#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

ChatSwitchRow::ChatSwitchRow(const QString &name, std::function<void(bool)> onToggled, QWidget *parent)
    : QWidget(parent), m_onToggled(std::move(onToggled)) {
    setObjectName(name + QStringLiteral("Row"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    m_box = new QCheckBox(this);
    m_box->setObjectName(name);
    m_box->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_box);
    m_subtitle = new QLabel(this);
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11pt;").arg(AppTheme::colors().onSurfaceVariant.name()));
    column->addWidget(m_subtitle);
    // toggled also fires when code changes the state, which is why setChecked below has to block
    // it. An empty callback is allowed.
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) {
        if (m_onToggled) m_onToggled(on);
    });
}

void ChatSwitchRow::setTexts(const QString &title, const QString &subtitle) {
    m_box->setText(title);
    setSubtitle(subtitle);
}

void ChatSwitchRow::setSubtitle(const QString &subtitle) {
    m_subtitle->setText(subtitle);
    // An empty line is hidden, so the layout keeps no room for it.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void ChatSwitchRow::setChecked(bool checked) {
    // Owners call this from refreshes, some of them started by the callback itself; without the
    // blocker the new state would be reported back as a user's toggle.
    const QSignalBlocker blocker(m_box);
    m_box->setChecked(checked);
}

bool ChatSwitchRow::isChecked() const { return m_box->isChecked(); }

void ChatSwitchRow::setSwitchEnabled(bool enabled) { m_box->setEnabled(enabled); }
