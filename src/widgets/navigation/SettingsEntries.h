#pragma once
// The entries of the Settings tab's "Other Settings" list, in one fixed order. Each feature
// adds its own row where its page exists; the tab shows the rows that are registered and
// visible, the Advanced Settings card only when it holds at least one row. The tab's own rows
// are in pages/settings/tab/ShellSettingsEntries.h.

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

namespace SettingsEntries {

// In display order; the six advanced ones live inside the Advanced Settings card.
enum Slot {
    CloudService = 1,
    ChatSettings,
    MaskList,
    Backup,
    Lab,
    CacheSettings,
    KnowledgeBooks,
    PromptCustomization,
    PromptInjection,
    EventBooks,
    DiscoverySources,
    RecycleBin,
    CreatorMode,
    UserGuide,
    PrivacyPolicy,
    About,
};

bool isAdvanced(Slot slot);

struct Entry {
    Slot slot;
    std::function<QString()> label;                  // in the current language
    std::function<void(QWidget *tab)> open;          // a tap
    std::function<bool()> visible;                   // none: always
    std::function<QWidget *(QWidget *tab)> trailing; // optional widget before the chevron
};

// Registers (or replaces) the row of a slot.
void add(Entry entry);
void remove(Slot slot);
// Why a registered row cannot act now (its deployment value is empty, say), in the current
// language; "" when it can. The tab shows such a row disabled with the reason as its tooltip.
void setUnavailableReason(Slot slot, std::function<QString()> reason);
QString unavailableReason(Slot slot);
// The registered rows in slot order.
QList<Entry> entries();

// A row's visibility changed (the Lab row once it is switched on): every Settings tab
// listening rebuilds its rows. A listener lives as long as `owner`.
void notifyChanged();
void onChanged(QObject *owner, std::function<void()> listener);

} // namespace SettingsEntries
