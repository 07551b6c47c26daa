#pragma once
// What the event book screen tests share: the current toast, dialogs found by name, a
// navigator host, books written to storage and typed confirmations.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

// Records compare by their compact text (key order included).
#define JCOMPARE(a, b) QCOMPARE(dumpJson(a), dumpJson(b))

namespace EbTest {

inline QString toast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

inline QDialog *dialog(const QString &name) {
    QDialog *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

inline bool dialogOpen(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return true;
    return false;
}

inline bool click(QWidget *root, const QString &name) {
    auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
    if (!b) return false;
    b->click();
    return true;
}

// Types the word into a typed confirmation and presses its yes button.
inline bool typeWord(const QString &dialogName, const QString &word) {
    QDialog *d = dialog(dialogName);
    if (!d) return false;
    d->findChild<QLineEdit *>(dialogName + "Word")->setText(word);
    return click(d, dialogName + "Yes");
}

inline QString eventBooksFolder() { return DataRoot::documentsRoot() + "/eventbooks"; }

inline void storeBook(Json book) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.saveEventBook(book));
}

inline Json storedBook(const QString &id) {
    QFile f(eventBooksFolder() + "/" + id + ".json");
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return parseJson(QString::fromUtf8(f.readAll())).value_or(Json());
}

// A folder in place of the book's file: writes of that book fail, deletes of it too.
inline void blockBookFile(const QString &id) {
    QFile::remove(eventBooksFolder() + "/" + id + ".json");
    QDir().mkpath(eventBooksFolder() + "/" + id + ".json");
}

class FakeShare : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString text) override {
        for (const Item &i : items) paths << i.path;
        texts << text;
        co_return ShareResult{status};
    }
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{status}; }
    static inline QStringList paths;
    static inline QStringList texts;
    static inline ShareResultStatus status = ShareResultStatus::success;
};

// A window with a toast host and a navigator filling it.
class Host {
public:
    Host() {
        window = std::make_unique<QWidget>();
        window->resize(720, 900);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        nav = new AppNavigator(window.get());
        column->addWidget(nav);
        ToastUtils::mount(new ToastHost(window.get()));
        window->show();
    }
    ~Host() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        window.reset();
    }
    std::unique_ptr<QWidget> window;
    AppNavigator *nav = nullptr;
};

} // namespace EbTest
