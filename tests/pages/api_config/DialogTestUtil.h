#pragma once
// Shared steps of the API configuration editor tests: a window with a toast host, the
// editor over it, and the toast now shown.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QPushButton>
#include <memory>

struct DialogHarness {
    std::unique_ptr<QWidget> window;
    QList<Json> saved;
    QList<Json> duplicates;

    void setUp(const char *language = "en") {
        QVERIFY(TestKit::switchLanguage(QString::fromLatin1(language)));
        saved.clear();
        duplicates.clear();
        window = std::make_unique<QWidget>();
        window->resize(420, 860);
        ToastUtils::mount(new ToastHost(window.get()));
        window->show();
    }
    void tearDown() {
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        window.reset();
    }
    ApiConfigDialog *open(const Json &config = Json()) {
        auto *dialog = new ApiConfigDialog(
            config, [this](const Json &r) { saved << r; }, [this](const Json &r) { duplicates << r; }, window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return dialog;
    }
    static QString toast() {
        auto *t = ToastUtils::host() ? ToastUtils::host()->current() : nullptr;
        return t ? t->message() : QString();
    }
    QDialog *waitDialog(const QString &name, QWidget *root = nullptr) {
        QDialog *d = nullptr;
        TestKit::waitFor([&] {
            d = (root ? root : window.get())->findChild<QDialog *>(name);
            return d && d->isVisible();
        });
        return d;
    }
};
