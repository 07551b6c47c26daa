// A chat's notebook page and its entry form: the form's checks and categories, re-filing
// ticked entries, editing onto another pair, a failed edit that keeps its row, clearing
// with a search, auto-load, the batch entry, shared expansion and the language switch.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/notebook/NotebookDataEditScreen.h"
#include "pages/notebook/NotebookManagementPage.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/notebook/NotebookEntries.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

using WidgetTest::dialog;
using WidgetTest::toast;

using TestKit::wait;

namespace {
// This id also ends the preference key that autoLoadIsStoredPerChat reads.
const QString kChat = QStringLiteral("c1");

// Answers a question dialog that is already open; its button carries the dialog's name plus "Yes".
void yes(const QString &name) {
    QDialog *d = dialog(name);
    QVERIFY2(d, qPrintable(name));
    d->findChild<QPushButton *>(name + "Yes")->click();
}

// Reads the database directly and keeps the order it returns, so comparisons check order as well
// as content. An entry reads like "A/k=edited".
QStringList rows(const QString &chat = kChat) {
    DbService db;
    QStringList out;
    for (const Json &r : wait(db.notebook().getAllKvData(chat)))
        out << str(r, "category") + "/" + str(r, "key") + "=" + str(r, "value");
    return out;
}
} // namespace

// The tests write entries straight to the database, open a page on them and drive it through its
// methods and dialogs. Results are compared with the database, the page's lists and the toast.
// loadCount() and isLoading() tell when a reload has happened, and a hook on SQL statements makes
// chosen writes fail.
class TestNotebookPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, so it is valid only between init() and cleanup().
    QWidget *m_window = nullptr;

    NotebookManagementPage *openPage() {
        auto *page = new NotebookManagementPage(kChat, m_window);
        page->resize(600, 800);
        page->show();
        TestKit::waitFor([page] { return page->loadCount() > 0; });
        return page;
    }
    // Goes past the page: one that is already open shows the entry only after loadData().
    void set(const QString &category, const QString &key, const QString &value) {
        DbService db;
        wait(db.notebook().setKvData(kChat, category, key, value));
    }
    // Searches all held entries, so a chip or a search does not hide the one wanted. Gives a null
    // Json when there is no match.
    Json entryOf(NotebookManagementPage *page, const QString &category, const QString &key) {
        for (const Json &e : page->allEntries())
            if (str(e, "category") == category && str(e, "key") == key) return e;
        return Json();
    }
    // Gives -1 for a missing entry. Moving an entry gives it a new id, so look it up again rather
    // than keep the number.
    qint64 idOf(NotebookManagementPage *page, const QString &category, const QString &key) {
        const Json e = entryOf(page, category, key);
        return e.is_object() ? e["id"].get<qint64>() : -1;
    }
    // Fills the open entry form and saves it.
    void fillForm(const QString &key, const QString &category, const QString &value) {
        auto *form = dialog<NotebookDataEditScreen>("NotebookDataEditScreen");
        QVERIFY(form);
        form->findChild<QLineEdit *>("NbEditKey")->setText(key);
        form->findChild<QLineEdit *>("NbEditCategory")->setText(category);
        form->findChild<QPlainTextEdit *>("NbEditValue")->setPlainText(value);
        // Saves through the form's method, not a button, so the same checks can be run whatever
        // the form's layout.
        form->save();
    }
    // Re-files the ticked entries under `target` through the page's dialog: "done", "threw",
    // or "hung" when the run did not end.
    QString refile(NotebookManagementPage *page, const QString &target) {
        // Starts as "hung", so a run that never finishes leaves the right answer behind. The
        // string is shared because such a run may still write to it after this function has
        // returned.
        auto state = std::make_shared<QString>(QStringLiteral("hung"));
        fireAndForget([](NotebookManagementPage *p, std::shared_ptr<QString> out) -> QCoro::Task<> {
            // Nobody awaits this coroutine, so the exception is caught here and turned into a word
            // the test can compare.
            try {
                co_await p->batchChangeCategory();
                *out = QStringLiteral("done");
            } catch (const std::exception &) {
                *out = QStringLiteral("threw");
            }
        }(page, state));
        QDialog *d = dialog("NbCategoryDialog");
        if (!d) return QStringLiteral("no dialog");
        d->findChild<QLineEdit *>("NbCategoryField")->setText(target);
        d->findChild<QPushButton *>("NbCategoryDialogYes")->click();
        TestKit::waitFor([state] { return *state != QLatin1String("hung"); });
        return *state;
    }
    // Both conditions are needed: the count may already be right while a load is still running.
    bool settled(NotebookManagementPage *page, size_t entries) {
        return TestKit::waitFor([=] { return page->allEntries().size() == entries && !page->isLoading(); });
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(700, 900), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        // The hook is static and would outlast a test that stopped early, making writes fail in
        // the next one.
        SqlConnection::setStatementHook({});
        // Dialogs left open by such a test are only marked for deletion here; the flushEvents()
        // below carries it out.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        m_window = nullptr;
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // The result column holds either the accepted entry as JSON or the error text.
    void formResult_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("result");
        // Spaces and line breaks around key and value are cut, and an empty category is allowed.
        QTest::newRow("trimmed") << "  k  "
                                 << "\n v \n"
                                 << ""
                                 << R"({"key":"k","category":"","value":"v"})";
        // Both fields are blank, and the key's message is the one that comes back.
        QTest::newRow("blank key first") << "  "
                                         << "  "
                                         << "c"
                                         << "Key cannot be empty";
        QTest::newRow("blank value") << "k"
                                     << "  "
                                     << "c"
                                     << "Value cannot be empty";
    }
    void formResult() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, category);
        QFETCH(QString, result);
        QString error;
        const auto out = NotebookEntries::formResult(key, category, value, &error);
        QCOMPARE(out ? toQString(out->dump()) : error, result);
    }

    void offeredCategories() {
        // The stored names and the three built-in ones are merged and sorted, and "scene", which
        // is in both, appears once: five names in all.
        QCOMPARE(NotebookEntries::offeredCategories(QStringList{"zeta", "alpha", "scene"}),
                 (QStringList{"alpha", "character", "item", "scene", "zeta"}));
        // With no stored list at all the built-in names keep their own order, unsorted.
        QCOMPARE(NotebookEntries::offeredCategories(std::nullopt), (QStringList{"character", "scene", "item"}));
    }

    void formOpensAndRefuses() {
        set("zeta", "k", "v");
        auto *form = new NotebookDataEditScreen("Add Data", std::nullopt, kChat, m_window);
        form->show();
        // The default is there before the stored categories have been read, so it does not depend
        // on the load.
        QCOMPARE(form->findChild<QLineEdit *>("NbEditCategory")->text(), QStringLiteral("character"));
        QVERIFY(TestKit::waitFor([form] { return form->categoriesLoaded(); }));
        QCOMPARE(form->offeredCategories(), (QStringList{"character", "item", "scene", "zeta"}));
        form->save();
        QCOMPARE(toast(), QStringLiteral("Key cannot be empty"));
        QVERIFY(form->isVisible());
        // The form stays open across the switch, and its next refusal must come in the new
        // language. With the key filled in, the check gets as far as the value.
        QVERIFY(TestKit::switchLanguage("zh"));
        form->findChild<QLineEdit *>("NbEditKey")->setText("k");
        form->save();
        QCOMPARE(toast(), QStringLiteral("数据值不能为空"));
        delete form;
    }

    void refilingKeepsTheLastTicked() {
        set("A", "k", "from A");
        set("B", "k", "from B");
        set("A", "other", "o");
        auto *page = openPage();
        page->toggleMultiSelectMode();
        page->toggleItemSelection(idOf(page, "A", "k"));
        // The ticking order matters: both entries are to become "C/k", and the one ticked last,
        // from B, is the one that stays.
        page->toggleItemSelection(idOf(page, "B", "k"));
        bool done = false;
        fireAndForget([](NotebookManagementPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->batchChangeCategory();
            *flag = true;
        }(page, &done));
        QDialog *d = dialog("NbCategoryDialog");
        QVERIFY(d);
        auto *ok = d->findChild<QPushButton *>("NbCategoryDialogYes");
        d->findChild<QLineEdit *>("NbCategoryField")->setText("   ");
        // A target of spaces alone cannot be confirmed.
        QVERIFY(!ok->isEnabled());
        // The target is trimmed, so the entry lands in "C".
        d->findChild<QLineEdit *>("NbCategoryField")->setText(" C ");
        ok->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // Two entries became one because category and key together name a row; "A/other" was not
        // ticked and stays.
        QCOMPARE(rows(), (QStringList{"A/other=o", "C/k=from B"}));
        QVERIFY(!page->isMultiSelect());
        QCOMPARE(toast(), QStringLiteral("Data saved successfully"));
    }

    // Re-filing mends the held list: without a reload the page holds and shows exactly what
    // a reload reads (new ids and times, a replaced row gone, the stored order by code
    // point), and a failed run reloads what was stored.
    void refilingMendsAsAReloadWould_data() {
        QTest::addColumn<QString>("category"); // the chip selected while re-filing
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("ticked"); // "category/key", in ticking order
        // "B/k" exists already, so the moved "A/k" replaces it, while "C/z" simply becomes "B/z".
        QTest::newRow("onto a taken key") << "All Categories"
                                          << ""
                                          << "B" << QStringList{"A/k", "C/z"};
        // Neither key is taken in "Z", but the two moves collide with each other. Chip "A" stays
        // because other entries remain under it.
        QTest::newRow("two of one key") << "A"
                                        << ""
                                        << "Z" << QStringList{"A/k", "B/k"};
        // U+1F600 is stored in UTF-16 as a pair starting with D83D, which sorts below FF5E by code
        // unit but above it by code point. A list sorted by plain QString comparison would put
        // these two the wrong way round.
        QTest::newRow("code point order") << "All Categories"
                                          << "/"
                                          << "\uFF5E" << QStringList{"A/\U0001F600", "C/z", "B/k", "A/é", "A/\uFF5E"};
        // Both entries of "C" leave, so the selected chip itself disappears, and "C/k" lands on
        // the taken "A/k".
        QTest::newRow("category emptied") << "C"
                                          << "/k"
                                          << "A" << QStringList{"C/z", "C/k"};
    }
    void refilingMendsAsAReloadWould() {
        QFETCH(QString, category);
        QFETCH(QString, search);
        QFETCH(QString, target);
        QFETCH(QStringList, ticked);
        for (const char *pair :
             {"A/k", "A/é", "A/\U0001F600", "A/\uFF5E", "B/k", "B/a", "C/z", "C/k", "\uFF5E/\U0001F600"}) {
            // Each value repeats its pair, as in "v A/k", so a search for "/" finds every entry
            // and "/k" only those with key k.
            const QString p = QString::fromUtf8(pair);
            set(p.section(u'/', 0, 0), p.section(u'/', 1), "v " + p);
        }
        auto *page = openPage();
        page->selectCategory(category);
        page->setSearchText(search);
        page->toggleMultiSelectMode();
        for (const QString &p : ticked)
            page->toggleItemSelection(idOf(page, p.section(u'/', 0, 0), p.section(u'/', 1)));
        // Ticks count even for entries the chip or the search hides: "C/z" does not match "/k" but
        // is still moved.
        QCOMPARE(page->selectedIds().size(), ticked.size());
        TestKit::clock().advanceMs(5); // the moved rows get a time of their own
        const int loads = page->loadCount();
        QCOMPARE(refile(page, target), QStringLiteral("done"));
        // An unchanged count shows that the page mended its list itself; a hidden reload would
        // make the comparisons below pass without testing anything.
        QCOMPARE(page->loadCount(), loads);
        QVERIFY(!page->isMultiSelect());

        DbService db;
        // Compares whole entries as text, so ids, times and order must agree too.
        const auto dump = [](const std::vector<Json> &list) { return toQString(Json(list).dump()); };
        QCOMPARE(dump(page->allEntries()), dump(wait(db.notebook().getAllKvData(kChat))));
        // What the page shows is noted before the reload and compared with the state after it.
        const QString shown = dump(page->shownEntries());
        const QStringList chips = page->categorySet();
        const QString selected = page->selectedCategory();
        wait(page->loadData());
        QCOMPARE(dump(page->shownEntries()), shown);
        QCOMPARE(page->categorySet(), chips);
        QCOMPARE(page->selectedCategory(), selected);

        // The second move of a run fails: the first stays moved and the page reloads it.
        page->selectCategory("All Categories");
        page->toggleMultiSelectMode();
        for (const Json &e : page->allEntries())
            if (page->selectedIds().size() < 2) page->toggleItemSelection(e["id"].get<qint64>());
        const int before = page->loadCount();
        // Counts INSERT statements only, as the check for the prefix comes first. fetch_add
        // returns the old count, so the first insert sees 0 and passes, and the second sees 1 and
        // throws.
        auto inserts = std::make_shared<std::atomic<int>>(0);
        SqlConnection::setStatementHook([inserts](const std::string &sql) {
            if (sql.rfind("INSERT", 0) == 0 && inserts->fetch_add(1) == 1) throw std::runtime_error("disk full");
        });
        QCOMPARE(refile(page, "failed"), QStringLiteral("threw"));
        SqlConnection::setStatementHook({});
        // The failed run starts a reload of its own; the list is compared only once that has
        // ended.
        QVERIFY(TestKit::waitFor([&] { return page->loadCount() > before && !page->isLoading(); }));
        QCOMPARE(dump(page->allEntries()), dump(wait(db.notebook().getAllKvData(kChat))));
        // Exactly one entry carries the new category: the first move was kept and the second never
        // took effect.
        QCOMPARE(int(std::count_if(page->allEntries().begin(), page->allEntries().end(),
                                   [](const Json &e) { return str(e, "category") == "failed"; })),
                 1);
    }

    void editOntoAnotherPairAndAFailedEdit() {
        set("A", "k", "a");
        set("B", "j", "b");
        auto *page = openPage();
        bool done = false;
        auto run = [&](const Json &entry) {
            done = false;
            // The entry is taken by value so that the coroutine owns its copy; the callers pass a
            // temporary that is gone once run() returns.
            fireAndForget([](NotebookManagementPage *p, Json e, bool *flag) -> QCoro::Task<> {
                co_await p->editData(e);
                *flag = true;
            }(page, entry, &done));
        };
        run(entryOf(page, "B", "j"));
        fillForm("k", "A", "edited");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // "B/j" was edited onto the existing "A/k": the old row goes, the one in its way is
        // replaced, and a single row remains.
        QCOMPARE(rows(), (QStringList{"A/k=edited"}));

        // The page has to hold the edited row first, because the next edit takes its entry from
        // the page's list.
        QVERIFY(settled(page, 1));
        // The write of the moved entry fails: its old row stays.
        SqlConnection::setStatementHook([](const std::string &sql) {
            if (sql.rfind("INSERT", 0) == 0) throw std::runtime_error("disk full");
        });
        run(entryOf(page, "A", "k"));
        // The new key makes this a move, which needs a fresh row. When that insert fails, the old
        // row must not have been removed.
        fillForm("n", "A", "new");
        QVERIFY(TestKit::waitFor([&] { return done; }));
        SqlConnection::setStatementHook({});
        QCOMPARE(rows(), (QStringList{"A/k=edited"}));
        // Only the start is compared, as the rest is the error's own text.
        QVERIFY(toast().startsWith(QStringLiteral("Operation failed: ")));
    }

    void clearingWithSearchAndWholeCategory() {
        set("x", "foo", "1");
        set("x", "bar", "FOO!");
        set("x", "baz", "2");
        set("y", "q", "3");
        auto *page = openPage();
        // The search looks at keys and values and ignores case, so it finds "foo" by its key and
        // "bar" by its value "FOO!". Clearing takes just these two.
        page->setSearchText("foo");
        fireAndForget(page->clearCategoryData());
        yes("NbClearQuestion");
        QVERIFY(TestKit::waitFor([] { return rows().size() == 2; }));
        QCOMPARE(rows(), (QStringList{"x/baz=2", "y/q=3"}));
        QCOMPARE(toast(), QStringLiteral("All data cleared"));

        // The page must have caught up with the first clearing before the next one starts.
        QVERIFY(settled(page, 2));
        page->selectCategory("x");
        // "baz" does not match the earlier search but is expected to go, so that search must no
        // longer narrow the clearing here.
        fireAndForget(page->clearCategoryData());
        yes("NbClearQuestion");
        QVERIFY(TestKit::waitFor([] { return rows().size() == 1; }));
        QCOMPARE(toast(), QStringLiteral("Category \"x\" data cleared"));
        // With its last entry gone, category "x" has no chip left and the page falls back to all
        // categories.
        QVERIFY(TestKit::waitFor([page] { return page->selectedCategory() == QStringLiteral("All Categories"); }));
    }

    void autoLoadIsStoredPerChat() {
        set("scene", "k", "v");
        set("All Categories", "k2", "v");
        auto *page = openPage();
        QVERIFY(!page->offersAutoLoad());
        page->selectCategory("All Categories");
        // One stored category has the same name as the chip for everything. The chip wins: both
        // entries are shown, and no auto-load is offered.
        QVERIFY(!page->offersAutoLoad());
        QCOMPARE(page->shownEntries().size(), size_t(2));
        page->selectCategory("scene");
        QVERIFY(page->offersAutoLoad());
        wait(page->toggleAutoLoad());
        QCOMPARE(toast(), QStringLiteral("Auto-load enabled"));
        // The setting is a JSON list of category names under a key that ends in the chat id.
        QCOMPARE(Preferences::instance().getString("notebook_auto_load_categories_c1"), QStringLiteral("[\"scene\"]"));
        fireAndForget(page->clearCategoryData());
        yes("NbClearQuestion");
        QVERIFY(TestKit::waitFor([] { return rows().size() == 1; }));
        QVERIFY(TestKit::waitFor([page] { return !page->offersAutoLoad(); }));
        // Clearing the entries leaves the setting alone, so a category that is filled again later
        // is still on auto-load.
        QCOMPARE(Preferences::instance().getString("notebook_auto_load_categories_c1"), QStringLiteral("[\"scene\"]"));
        set("scene", "k", "v");
        wait(page->loadData());
        page->selectCategory("scene");
        // Since "scene" was still listed, this toggle turns it off and leaves an empty list in the
        // preferences.
        wait(page->toggleAutoLoad());
        QCOMPARE(toast(), QStringLiteral("Auto-load disabled"));
        QCOMPARE(Preferences::instance().getString("notebook_auto_load_categories_c1"), QStringLiteral("[]"));
    }

    void batchEntryExpansionSelectAllAndLanguage() {
        set("a", "k", "1");
        auto *page = openPage();
        // A single entry offers no menu; with three, multi-select appears.
        QVERIFY(page->menuEntries().isEmpty());
        set("b", "k", "2");
        set("b", "z", "3");
        wait(page->loadData());
        QCOMPARE(page->menuEntries(), (QStringList{"multiSelect"}));
        // Expansion goes by the key alone, so "a/k" and "b/k" open and close together.
        page->toggleExpand("k");
        QVERIFY(page->isExpanded("k"));
        page->toggleMultiSelectMode();
        page->toggleItemSelection(idOf(page, "a", "k"));
        page->selectCategory("b");
        page->selectAll();
        QCOMPARE(page->selectedIds().size(), 2);
        // Selecting all replaces the earlier ticks with the entries shown: "b/k" and "b/z" are in,
        // and "a/k", hidden by the chip, is out.
        QVERIFY(!page->selectedIds().contains(idOf(page, "a", "k")));
        const int loads = page->loadCount();
        QVERIFY(TestKit::switchLanguage("zh"));
        // The main window tells its pages of a new language.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_window, &change);
        QVERIFY(TestKit::waitFor([=] { return page->loadCount() > loads && !page->isLoading(); }));
        // A category from the data keeps its name and stays selected across the switch. Only the
        // label for all categories is translated, so it is chosen by its Chinese text next.
        QCOMPARE(page->selectedCategory(), QStringLiteral("b"));
        page->selectCategory("全部分类");
        QCOMPARE(page->shownEntries().size(), size_t(3));
    }

    void routeWithoutChatOpensChatZero() {
        AppNavigator nav;
        NotebookManagementPage::registerRoute();
        // No arguments are passed, and the page then takes "0" as its chat id.
        auto *page = qobject_cast<NotebookManagementPage *>(nav.pushNamed("/creator/notebook"));
        QVERIFY(page);
        QCOMPARE(page->chatId(), QStringLiteral("0"));
        // Routes are registered statically, not in this navigator, so the entry would otherwise
        // remain after the test.
        AppNavigator::unregisterRoute("/creator/notebook");
    }
};

KOVRA_TEST_MAIN(TestNotebookPage)
#include "tst_notebook_page.moc"
