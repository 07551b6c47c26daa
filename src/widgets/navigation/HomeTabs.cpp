/*
 * Maps a tab index to its page, title and icon. create() asks the registered factory and falls
 * back to a placeholder, which takes its title from label() and asks again when the language
 * changes.
 */
#include "widgets/navigation/HomeTabs.h"

#include "l10n/L.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

namespace HomeTabs {

namespace {
std::array<Factory, Count> &factories() {
    static std::array<Factory, Count> table;
    return table;
}
} // namespace

// An index outside 0 to 4 is ignored, so Count itself cannot write past the array.
void setFactory(int index, Factory factory) {
    if (index >= 0 && index < Count) factories()[size_t(index)] = std::move(factory);
}

// Three cases lead to the placeholder: an index out of range, an empty factory and a factory that
// returns null. The placeholder has no parent yet, so the caller must take it over.
QWidget *create(int index) {
    if (index >= 0 && index < Count) {
        if (const auto &factory = factories()[size_t(index)]) {
            if (QWidget *page = factory()) return page;
        }
    }
    return new PlaceholderTabPage(index);
}

// The text is chosen at the time of the call, so a stored label has to be fetched again after a
// language change.
QString label(int index) {
    switch (index) {
    case Discovery: return L("发现", "Discovery");
    case Roles: return L("角色", "Roles");
    case Chat: return L("对话", "Chat");
    case Story: return L("故事", "Story");
    case Settings: return L("设置", "Settings");
    default: return QString();
    }
}

QString iconName(int index) {
    switch (index) {
    case Discovery: return QStringLiteral("explore");
    case Roles: return QStringLiteral("people");
    case Chat: return QStringLiteral("chat");
    case Story: return QStringLiteral("auto_stories");
    case Settings: return QStringLiteral("settings");
    default: return QString();
    }
}

} // namespace HomeTabs

PlaceholderTabPage::PlaceholderTabPage(int index, QWidget *parent) : QWidget(parent), m_index(index) {
    setObjectName(QStringLiteral("PlaceholderTabPage"));
    auto *column = new QVBoxLayout(this);
    m_title = new QLabel(HomeTabs::label(index), this);
    m_title->setObjectName(QStringLiteral("TabTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold;"));
    column->addWidget(m_title);
}

void PlaceholderTabPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) m_title->setText(HomeTabs::label(m_index));
    QWidget::changeEvent(event);
}
