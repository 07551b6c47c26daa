/*
 * Keeps the rows of the Settings tab in one process-wide list, sorted by slot with at most one row
 * for a slot, beside a map of functions that tell why a slot is unavailable. The two stores are
 * independent: removing a row leaves its reason in place. registerShellEntries() puts in the user
 * guide and the privacy policy through the public add(). Neither store takes a lock, so calls
 * belong on one thread.
 */
#include "pages/settings/tab/SettingsEntries.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"
#include "platform/UrlLauncher.h"
#include "widgets/navigation/AppNavigator.h"

#include <QDebug>
#include <QDialog>
#include <QHash>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace SettingsEntries {

namespace {
QList<Entry> &table() {
    static QList<Entry> rows;
    return rows;
}
QHash<int, std::function<QString()>> &reasons() {
    static QHash<int, std::function<QString()>> table;
    return table;
}
} // namespace

void setUnavailableReason(Slot slot, std::function<QString()> reason) {
    if (reason) reasons().insert(slot, std::move(reason));
    else reasons().remove(slot);
}

// The stored function runs on every call, so the answer follows the present state. A slot without
// one yields an empty std::function here, and so an empty string.
QString unavailableReason(Slot slot) {
    const auto reason = reasons().value(slot);
    return reason ? reason() : QString();
}

// Depends on the order of the Slot values: one placed between these two counts as advanced, both
// ends included.
bool isAdvanced(Slot slot) { return slot >= KnowledgeBooks && slot <= RecycleBin; }

void add(Entry entry) {
    // A slot registered twice keeps the later row only; without this both would be listed.
    remove(entry.slot);
    table().append(std::move(entry));
    std::sort(table().begin(), table().end(), [](const Entry &a, const Entry &b) { return a.slot < b.slot; });
}

void remove(Slot slot) {
    table().removeIf([slot](const Entry &e) { return e.slot == slot; });
}

// Returns a copy, so a caller can walk it while rows are added or removed.
QList<Entry> entries() { return table(); }

QString userGuideUrl() { return Deployment::value("user_guide_url"); }

void registerShellEntries() {
    add({UserGuide,
         [] { return L("使用帮助", "User Guide"); },
         [](QWidget *) {
             const QUrl url(userGuideUrl());
             // Failures are only logged: the user sees no message.
             if (!url.isValid() || url.isEmpty() || !UrlLauncher::instance().canOpen(url)) {
                 qWarning().noquote() << "Settings: the user guide cannot be opened:" << url.toString();
                 return;
             }
             if (!UrlLauncher::instance().open(url)) qWarning().noquote() << "Settings: opening the user guide failed";
         },
         {},
         {}});
    setUnavailableReason(UserGuide, [] {
        return userGuideUrl().trimmed().isEmpty()
                   ? L("暂不可用：此版本未提供使用帮助地址", "Not available: this installation has no user guide address")
                   : QString();
    });
    add({PrivacyPolicy,
         [] { return L("隐私政策", "Privacy Policy"); },
         [](QWidget *tab) {
             if (AppNavigator *navigator = AppNavigator::of(tab)) {
                 auto *page = new PrivacyPolicyPage();
                 page->setObjectName(QStringLiteral("PrivacyPolicyPage"));
                 QObject::connect(page, &PrivacyPolicyPage::backRequested, navigator, [navigator] { navigator->pop(); });
                 navigator->push(page, QStringLiteral("/settings/privacy"));
                 return;
             }
             auto *dialog = new QDialog(tab ? tab->window() : nullptr);
             // open() returns at once, so the dialog must outlive this function: it is on the heap
             // and deletes itself, with the page inside it, when closed.
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             auto *column = new QVBoxLayout(dialog);
             column->setContentsMargins(0, 0, 0, 0);
             auto *page = new PrivacyPolicyPage(dialog);
             QObject::connect(page, &PrivacyPolicyPage::backRequested, dialog, &QDialog::close);
             column->addWidget(page);
             dialog->resize(420, 800);
             dialog->open();
         },
         {},
         {}});
}

} // namespace SettingsEntries
