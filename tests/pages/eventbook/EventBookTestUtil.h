#pragma once
// What the event book screen tests share beside the kit's host and steps (WidgetTest): books
// written to storage, a blocked book file and a recording share facility.

#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/share/ShareUtils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <memory>

// Records compare by their compact text (key order included).
#define JCOMPARE(a, b) QCOMPARE(dumpJson(a), dumpJson(b))

namespace EbTest {

using namespace WidgetTest;
// A window with a toast host and a root navigator filling it.
using Host = WidgetTestHost;

inline QString eventBooksFolder() { return DataRoot::documentsRoot() + "/eventbooks"; }

inline void storeBook(Json book) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.eventBooks().saveEventBook(book));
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

} // namespace EbTest
