/*
 * Registers the user guide and privacy policy rows of the Settings tab, each with a title function
 * and a click action. The guide's address is read from the deployment values at every use, both
 * for opening it and for deciding whether the row is unavailable. The policy page is made through
 * its route in both of its cases, pushed on a navigator or placed in a window, so the route has to
 * be registered before the row is clicked.
 */
#include "pages/settings/tab/ShellSettingsEntries.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"
#include "platform/UrlLauncher.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QDebug>
#include <QDialog>
#include <QUrl>
#include <QVBoxLayout>

namespace SettingsEntries {

QString userGuideUrl() { return Deployment::value("user_guide_url"); }

void registerShellEntries() {
    // The privacy policy opens by route, also from the consent dialog of the first start.
    PrivacyPolicyPage::registerRoute();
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
        // An address of nothing but spaces counts as none. An empty result means that the row is
        // available.
        return userGuideUrl().trimmed().isEmpty()
                   ? L("暂不可用：此版本未提供使用帮助地址", "Not available: this installation has no user guide address")
                   : QString();
    });
    add({PrivacyPolicy,
         [] { return L("隐私政策", "Privacy Policy"); },
         [](QWidget *tab) {
             // Inside a navigator the policy becomes a page on its stack; elsewhere the same
             // route's factory fills a window of its own.
             if (AppNavigator *navigator = AppNavigator::of(tab)) {
                 navigator->pushNamed(QStringLiteral("/settings/privacy"));
                 return;
             }
             const AppNavigator::PageFactory make = AppNavigator::routeFactory(QStringLiteral("/settings/privacy"));
             // An unregistered route gives an empty factory, and calling that would throw
             // std::bad_function_call.
             if (!make) return;
             const DialogFrame::Frame frame = DialogFrame::make(tab, {.name = QStringLiteral("PrivacyPolicyWindow"),
                                                                      .title = L("隐私政策", "Privacy Policy"),
                                                                      .heading = false});
             frame.column->setContentsMargins(0, 0, 0, 0);
             frame.column->addWidget(make(Json::object())); // its back button closes the window
             frame.dialog->resize(420, 800);
             DialogAwait::open(frame.dialog);
         },
         {},
         {}});
}

} // namespace SettingsEntries
