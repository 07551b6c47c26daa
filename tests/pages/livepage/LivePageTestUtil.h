/*
 * Gives synchronous helpers over the asynchronous services and screens: each task is driven to its
 * end by TestKit::wait, so a test body reads top to bottom. The storage helpers build a
 * short-lived manager or service on the shared Preferences instance, so what one stores another
 * reads back. The open helpers push a new screen on the host's navigator and return once it
 * reports itself ready or the wait ends. Widgets are then found by object name, and cards by their
 * livePageId property.
 */
#pragma once
// What the LivePage screen tests share beside the kit's host and steps (WidgetTest): stored
// pages, a database trigger that refuses a kind of write, a recording share facility and the
// screens opened on the host's navigator.

#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "pages/livepage/LivePageAiCreatePage.h"
#include "pages/livepage/LivePageListPage.h"
#include "pages/livepage/LivePageSettingsPage.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/livepage/LivePageManager.h"
#include "services/storage/StorageService.h"
#include "widgets/share/ShareUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QStringList>

namespace LivePageTest {

using namespace WidgetTest;

inline QList<LivePageConfig> pages() {
    LivePageManager manager(Preferences::instance());
    return TestKit::wait(manager.getAllLivePages());
}

inline std::optional<LivePageConfig> bySlug(const QString &slug) {
    LivePageManager manager(Preferences::instance());
    return TestKit::wait(manager.getLivePageBySlug(slug));
}

// The HTML is derived from the name: create("A", "a") stores "<p>A</p>". The id comes from reading
// the page back by slug, so the slug must be valid and not yet taken.
inline QString create(const QString &name, const QString &slug, std::optional<QString> icon = std::nullopt,
                      bool showIcon = true, std::optional<QString> note = std::nullopt,
                      std::optional<QString> demo = std::nullopt) {
    LivePageManager manager(Preferences::instance());
    TestKit::wait(manager.createLivePage(name, slug, QStringLiteral("<p>") + name + QStringLiteral("</p>"), icon,
                                         std::nullopt, demo, note, showIcon));
    return bySlug(slug)->id();
}

// Stored row of a page, as the table holds it.
inline Json row(const QString &id) {
    StorageService storage(Preferences::instance());
    // An id with no row gives a null Json.
    return TestKit::wait(storage.livePages().getLivePageById(id)).value_or(Json());
}

// Makes the database refuse every INSERT, UPDATE or DELETE of live_pages.
inline void refuse(const char *operation) {
    DbService db;
    SqlConnectionPtr connection = TestKit::wait(db.database());
    const std::string op(operation);
    // The operation is part of the trigger's name, so refusals of INSERT and DELETE can stand side
    // by side. It is joined into the SQL as it is and must be a bare keyword.
    connection->execute("CREATE TRIGGER refuse_" + op + " BEFORE " + op +
                        " ON live_pages BEGIN SELECT RAISE(ABORT, 'store refused'); END");
}

inline void useApiConfig(Json config) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({std::move(config)})));
}

class RecordingShare : public ShareBackend {
public:
    QStringList texts;
    QStringList paths;
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString text) override {
        // Both ways of sharing append here, so texts keeps the order of the calls, while paths
        // grows by files alone.
        texts << text;
        for (const Item &i : items) paths << i.path;
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString) override {
        texts << text;
        co_return ShareResult{ShareResultStatus::success};
    }
};

inline LivePageListPage *openList(WidgetTestHost &host) {
    auto *page = new LivePageListPage;
    host.nav->push(page, QStringLiteral("/creator/livepage"));
    TestKit::waitFor([page] { return page->isLoaded(); });
    TestKit::flushEvents();
    return page;
}

inline LivePageAiCreatePage *openEditor(WidgetTestHost &host, std::optional<QString> id, bool *saved = nullptr) {
    // The flag is written through the pointer when the editor reports a save, so the caller's bool
    // must outlive the page.
    auto *page = new LivePageAiCreatePage(id, [saved] {
        if (saved) *saved = true;
    });
    host.nav->push(page, QStringLiteral("/livepage_editor"));
    TestKit::waitFor([page] { return page->isStarted(); });
    return page;
}

inline QStringList cardNames(QWidget *page) {
    QStringList out;
    TestKit::flushEvents();
    for (auto *label : page->findChildren<QLabel *>(QStringLiteral("LivePageCardName")))
        if (label->isVisibleTo(page)) out << label->text();
    return out;
}

inline QWidget *card(QWidget *page, const QString &id) {
    for (auto *c : page->findChildren<QWidget *>(QStringLiteral("LivePageCard")))
        if (c->property("livePageId").toString() == id) return c;
    return nullptr;
}

// A toast with that message shows (now or within the wait).
inline bool toastShown(const QString &message) {
    return TestKit::waitFor([&] { return toast() == message; }, 5000);
}

} // namespace LivePageTest
