#pragma once
// What the backup page's widget tests start from: a shown window with a root navigator and
// the toast host, dialogs found by name, buttons clicked by name, the toast on screen, the
// language switched, and a widget's picture saved under the screenshot folder.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

class BackupTestHost {
public:
    explicit BackupTestHost(QSize size = QSize(720, 900)) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        nav = new AppNavigator(window.get());
        column->addWidget(nav);
        AppNavigator::setRoot(nav);
        ToastUtils::mount(new ToastHost(window.get()));
        window->show();
    }
    ~BackupTestHost() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        if (AppNavigator::root() == nav) AppNavigator::setRoot(nullptr);
        window.reset();
        TestKit::flushEvents();
    }
    BackupTestHost(const BackupTestHost &) = delete;
    BackupTestHost &operator=(const BackupTestHost &) = delete;

    static QString toast() {
        return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
    }
    // The visible top-level dialog of that name, waited for (null after the time-out).
    static QDialog *dialog(const QString &name, int timeoutMs = 5000) {
        QDialog *found = nullptr;
        TestKit::waitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) found = d;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    static bool dialogOpen(const QString &name) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return true;
        return false;
    }
    // Clicks the enabled button of that name under root; false when there is none.
    static bool click(QWidget *root, const QString &name) {
        auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
        if (!b || !b->isEnabled()) return false;
        b->click();
        return true;
    }
    // Switches the language and tells every window that it changed.
    static bool language(const QString &code) {
        if (!TestKit::switchLanguage(code)) return false;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(w, &change);
        }
        return true;
    }
    // Lets layout and painting settle, then saves the widget's picture as <name>.png.
    static bool shoot(QWidget *widget, const QString &name, int settleMs = 200) {
        // Not a condition wait: lets layout settle for the picture; it checks nothing.
        QTest::qWait(settleMs);
        return widget->grab().toImage().save(TestKit::screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<QWidget> window;
    AppNavigator *nav = nullptr;
};
