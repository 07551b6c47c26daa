// The group bar: the chip order, nothing for a single group, the built-in menu's entries,
// the caller's own menu control, and selecting chips.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/input/GroupSelector.h"

#include <QToolButton>
#include <memory>

// Builds GroupSelector bars from an Options value under a plain shown window, then reads back
// their chips and menu entries and fires them through the bar's own accessors. Chip order depends
// on the current language, so init() sets English and makes a fresh window before a test body
// runs. A bar is a child of that window and is destroyed with it in cleanup(). Recording callbacks
// capture locals of the test body, so they may fire only while that body runs.
class TestGroupSelector : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    // A failed QVERIFY records the failure and returns from this helper, not from the test that
    // called it.
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }
    // Keeps the order of chips(), so an index into this list and an index into chips() mean the
    // same chip.
    static QStringList chipTexts(GroupSelector *bar) {
        QStringList texts;
        for (auto *chip : bar->chips()) texts << chip->text();
        return texts;
    }

private slots:
    // Runs once before the first init(), whose language switch comes after it.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        setLanguage("en");
        m_window = std::make_unique<QWidget>();
        m_window->show();
    }
    void cleanup() { m_window.reset(); }

    void order_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("chinese all first, upper before lower")
            << "zh" << QStringList{"全部", "b", "A"} << QStringList{"全部", "A", "b"};
        // "Beta" before "alpha" shows that case decides before the letter does; a case-blind sort
        // would give alpha, Beta, zeta.
        QTest::newRow("english") << "en" << QStringList{"zeta", "All", "Beta", "alpha"}
                                 << QStringList{"All", "Beta", "alpha", "zeta"};
        QTest::newRow("old language's label sorts as a name")
            << "en" << QStringList{"全部", "b", "All"} << QStringList{"All", "b", "全部"};
    }
    void order() {
        QFETCH(QString, language);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, expected);
        // Must come before allLabel() and the constructor: the label is "全部" under zh and "All"
        // under en, and the first chip is checked only if the two agree.
        setLanguage(language.toLatin1().constData());
        GroupSelector::Options o;
        o.groups = groups;
        o.selectedGroup = GroupSelector::allLabel();
        auto *bar = new GroupSelector(o, m_window.get());
        QCOMPARE(chipTexts(bar), expected);
        QVERIFY(bar->chips()[0]->isChecked());
    }

    // A caller's own "All" label leads, and the shared one then sorts as a name.
    void ownAllLabelFirst() {
        setLanguage("en");
        GroupSelector::Options o;
        o.groups = {"scene", "All Categories", "All", "Item"};
        o.selectedGroup = "All Categories";
        o.allLabel = "All Categories";
        auto *bar = new GroupSelector(o, m_window.get());
        QCOMPARE(chipTexts(bar), (QStringList{"All Categories", "All", "Item", "scene"}));
        QVERIFY(bar->chips()[0]->isChecked());
    }

    void singleGroupShowsNothing() {
        GroupSelector::Options o;
        o.groups = {QStringLiteral("All")};
        // With the four callbacks set, a missing menu can only come from there being one group.
        o.onEnableAll = [] {};
        o.onDisableAll = [] {};
        o.onExport = [] {};
        o.onImport = [] {};
        auto *bar = new GroupSelector(o, m_window.get());
        QVERIFY(!bar->isShowingBar());
        QVERIFY(bar->chips().isEmpty());
        QVERIFY(!bar->menuButton());
        // Qt gives a new child widget a default size, so a height of 0 has to be set by the bar
        // itself.
        QCOMPARE(bar->height(), 0);
    }

    void menuEntries_data() {
        QTest::addColumn<int>("mask"); // 1 enable, 2 disable, 4 export, 8 import
        QTest::addColumn<QStringList>("values");
        QTest::newRow("export alone") << 4 << QStringList{"export"};
        QTest::newRow("all four in order") << 15 << QStringList{"enable", "disable", "export", "import"};
        QTest::newRow("none") << 0 << QStringList{};
    }
    // The entry values, the triggered values and the words the callbacks record are the same
    // strings, so one list checks what is shown, its order and which callback runs. Mask 4 sets
    // onExport alone and expects "export" in both places.
    void menuEntries() {
        QFETCH(int, mask);
        QFETCH(QStringList, values);
        QStringList called;
        GroupSelector::Options o;
        // Two groups are needed here, since a single one shows no bar and no menu.
        o.groups = {QStringLiteral("All"), QStringLiteral("g")};
        o.selectedGroup = QStringLiteral("All");
        if (mask & 1) o.onEnableAll = [&] { called << "enable"; };
        if (mask & 2) o.onDisableAll = [&] { called << "disable"; };
        if (mask & 4) o.onExport = [&] { called << "export"; };
        if (mask & 8) o.onImport = [&] { called << "import"; };
        auto *bar = new GroupSelector(o, m_window.get());
        QStringList shown;
        for (const auto &entry : bar->menuEntries()) shown << entry.first;
        QCOMPARE(shown, values);
        QCOMPARE(bool(bar->menuButton()), !values.isEmpty());
        for (const QString &v : values) bar->triggerMenuEntry(v);
        QCOMPARE(called, values);
    }

    void callersMenuControlWins() {
        GroupSelector::Options o;
        o.groups = {QStringLiteral("All"), QStringLiteral("g")};
        o.onEnableAll = [] {};
        o.onDisableAll = [] {};
        o.onExport = [] {};
        o.onImport = [] {};
        // Made without a parent; finding it below the bar afterwards shows that the bar took it
        // in.
        auto *own = new QToolButton();
        own->setObjectName(QStringLiteral("OwnMenu"));
        o.menuButton = own;
        auto *bar = new GroupSelector(o, m_window.get());
        QVERIFY(!bar->menuButton());
        QCOMPARE(bar->findChild<QToolButton *>(QStringLiteral("OwnMenu")), own);
    }

    void selectingChips() {
        QStringList selected;
        GroupSelector::Options o;
        // Already in display order, so chips 0, 1 and 2 are All, g and h.
        o.groups = {QStringLiteral("All"), QStringLiteral("g"), QStringLiteral("h")};
        o.selectedGroup = QStringLiteral("g");
        o.onGroupSelected = [&](const QString &g) { selected << g; };
        auto *bar = new GroupSelector(o, m_window.get());
        bar->chips()[1]->click(); // the selected one: nothing
        QVERIFY(selected.isEmpty());
        QVERIFY(bar->chips()[1]->isChecked());
        bar->chips()[2]->click();
        QCOMPARE(selected, QStringList{"h"});
        bar->chips()[0]->click();
        QCOMPARE(selected, (QStringList{"h", "All"}));
    }
};

KOVRA_TEST_MAIN(TestGroupSelector)
#include "tst_group_selector.moc"
