/*
 * Gives a test one host window and opens editors in it whose two callbacks append the records they
 * hand over to lists the test reads. setUp must run before open, which makes the editor a child of
 * the stored window.
 */
#pragma once
// Shared steps of the API configuration editor tests: the kit's window with a toast host, the
// editor over it, and dialogs found under it.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"

#include <QDialog>
#include <QPushButton>
#include <memory>

struct DialogHarness {
    std::unique_ptr<WidgetTestHost> host;
    QWidget *window = nullptr;
    QList<Json> saved;
    QList<Json> duplicates;

    void setUp(const char *language = "en") {
        QVERIFY(TestKit::switchLanguage(QString::fromLatin1(language)));
        saved.clear();
        duplicates.clear();
        host = std::make_unique<WidgetTestHost>(QSize(420, 860), WidgetTestHost::Navigator::Without);
        window = host->window.get();
    }
    void tearDown() {
        // Cleared first, because it points at a window the host owns.
        window = nullptr;
        host.reset();
    }
    ApiConfigDialog *open(const Json &config = Json()) {
        auto *dialog = new ApiConfigDialog(
            config, [this](const Json &r) { saved << r; }, [this](const Json &r) { duplicates << r; }, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return dialog;
    }
    QDialog *waitDialog(const QString &name, QWidget *root = nullptr) {
        QDialog *d = nullptr;
        // The wait's result is dropped: if it ends unmet, d is null or still hidden, so callers
        // check it.
        TestKit::waitFor([&] {
            d = (root ? root : window)->findChild<QDialog *>(name);
            return d && d->isVisible();
        });
        return d;
    }
};
