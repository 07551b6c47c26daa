// The API configuration deck: the default list, sorting and activation, search, masked
// keys, deletion behind the typed word, and an add whose automatic save and Save store one
// active entry.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/settings/api_list/ApiConfigDeck.h"
#include "pages/settings/api_list/ApiConfigListRules.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

using WidgetTest::toast;

namespace {
// isActive is the string "true" or "false", not a JSON boolean, and the checks below compare it as
// a string. The model matters only to the search case, which passes its own.
Json cfg(const char *id, const char *name, bool active, const char *model = "m") {
    return Json{{"id", id},           {"name", name},
                {"apiKey", ""},       {"apiBaseUrl", "http://h/v1"},
                {"chatModel", model}, {"isActive", active ? "true" : "false"}};
}
// Reduces a list to its ids in order, so that one comparison covers both the content and the
// sorting.
QStringList ids(const Json &list) {
    QStringList out;
    for (const Json &c : list) out << str(c, "id");
    return out;
}
} // namespace

// Each case stores a list, builds a deck over it with make() and drives the deck by its public
// calls. The deck's list in memory and the stored one are checked apart, since their order can
// differ: loading moves the active entry to the end, while activating or deleting leaves the shown
// order until a reload or a tap on the selected card.
class TestApiConfigDeck : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host, which owns the window; valid between init() and cleanup().
    QWidget *m_window = nullptr;
    // The deck receives a bare pointer to this in make(), so the storage has to outlive the deck.
    std::unique_ptr<StorageService> m_storage;
    // A child of m_window, which deletes it. Each case gets a new one, so it may be used only
    // after make().
    ApiConfigDeck *m_deck = nullptr;

    // A null Json stores nothing, which is how the default list is reached; an empty array would
    // be saved as a list. The saving is awaited before the deck is built, because initialize()
    // reads what is stored.
    void make(const Json &stored) {
        if (!stored.is_null()) TestKit::wait(m_storage->apiConfigs().saveApiConfigs(stored));
        m_deck = new ApiConfigDeck(m_window);
        m_deck->resize(400, 600);
        m_deck->show();
        TestKit::wait(m_deck->initialize(m_storage.get()));
    }
    // Reads through the storage and not from the deck, so it shows what was really written.
    Json stored() { return TestKit::wait(m_storage->apiConfigs().getApiConfigs()); }
    // Waits for a full reload, after which the deck's list is sorted again with the active entry
    // last.
    void settle() { TestKit::wait(m_deck->refreshApiConfigs()); }
    // Starts the deletion, answers its dialog and waits for the end. With thenCancel the word is
    // expected to be refused: the dialog must stay open with its toast, and Cancel then closes it.
    void typeDelete(int index, const QString &word, bool thenCancel) {
        auto task = m_deck->deleteConfig(index);
        QDialog *d = nullptr;
        // The dialog opens while the task runs, so it is polled for; d is set by the lambda and
        // used below only once the dialog is visible.
        QVERIFY(TestKit::waitFor([&] {
            d = m_window->findChild<QDialog *>("DeleteConfigDialog");
            return d && d->isVisible();
        }));
        d->findChild<QLineEdit *>("DeleteWord")->setText(word);
        d->findChild<QPushButton *>("DeleteConfirm")->click();
        if (thenCancel) {
            QVERIFY(d->isVisible());
            QCOMPARE(toast(), QStringLiteral("The input confirmation word is incorrect"));
            d->findChild<QPushButton *>("DeleteCancel")->click();
        }
        // Awaited last: before the dialog has its answer the deletion has nothing to go on with,
        // and waiting earlier would block the clicks above.
        TestKit::wait(std::move(task));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        ApiConfigDialog::registerOpener(); // as main() does
    }
    // The fresh home comes before the storage is made, so that no configuration of an earlier case
    // is found. defaultListNotStored() depends on this.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_storage = std::make_unique<StorageService>(Preferences::instance());
        m_host = std::make_unique<WidgetTestHost>(QSize(420, 860), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
    }
    void cleanup() {
        m_window = nullptr;
        // The window goes first and takes the deck with it, while the storage the deck points to
        // still exists.
        m_host.reset();
        m_storage.reset();
    }

    // With nothing stored the deck shows one active default entry, but only in memory: the
    // preferences must not gain an api_configs key by merely opening the deck.
    void defaultListNotStored() {
        make(Json());
        QCOMPARE(m_deck->apiConfigs().size(), size_t(1));
        const Json c = m_deck->apiConfigs()[0];
        QCOMPARE(str(c, "name"), QStringLiteral("Swipe left to edit name and key"));
        QCOMPARE(str(c, "isActive"), QStringLiteral("true"));
        QVERIFY(!Preferences::instance().contains("api_configs"));
        QCOMPARE(m_deck->cards().size(), 1);
    }

    // Loading a, b, c with a active gives b, c, a. Activating b changes no place at first; the
    // reload then moves b to the end, giving c, a, b. Sorting the first stored order a, b, c would
    // give a, c, b instead, so the shown order is what was saved.
    void activeLoadsLastAndActivationKeepsOrder() {
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false), cfg("c", "C", false)}));
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"b", "c", "a"}));
        m_deck->tapCard(1); // select another card: expands, no re-sort
        QVERIFY(m_deck->isStackExpanded());
        m_deck->activate(0);
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"b", "c", "a"})); // no re-sort yet
        settle();
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"c", "a", "b"})); // a reload sorts
        int active = 0;
        // Counts the active entries in the storage: activating b must also have switched a off
        // there.
        for (const Json &c : stored()) active += ApiConfigListRules::isActive(c) ? 1 : 0;
        QCOMPARE(active, 1);
    }

    // A tap on the selected card folds or unfolds the stack and sorts in both directions. Card 0
    // is selected from the start, so the first tap folds; b is activated in place, and the second
    // tap unfolds and moves b to the end.
    void tapSelectedCardResorts() {
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false), cfg("c", "C", false)}));
        m_deck->tapCard(0); // the initial selection: collapses and sorts
        QVERIFY(!m_deck->isStackExpanded());
        m_deck->activate(0); // b
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"b", "c", "a"}));
        m_deck->tapCard(0);
        QVERIFY(m_deck->isStackExpanded());
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"c", "a", "b"}));
    }

    void geometry() {
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false)}));
        // Two cards take 432 when the stack is open, as it is after loading, and 220 once the tap
        // on the selected card has folded it.
        QCOMPARE(m_deck->deckHeight(), 432);
        m_deck->tapCard(0);
        QCOMPARE(m_deck->deckHeight(), 220);
    }

    // A new user's own configuration beside the default one: the pickers of a new
    // conversation offer both, so the list shows both whole, neither under the other.
    void everyConfigurationShowsWhole() {
        // The second entry is the active one, so loading leaves the default at index 0, which the
        // last check of this case reads.
        make(Json::array({ApiConfigStore::defaultApiConfig(), cfg("mine", "Local server", true)}));
        const QList<QWidget *> cards = m_deck->cards();
        QCOMPARE(cards.size(), 2);
        for (int i = 0; i < cards.size(); ++i) {
            QVERIFY(cards[i]->isVisible());
            // Starting at i + 1 compares each pair once and never a card with itself; for two
            // cards that is the single pair 0 and 1.
            for (int j = i + 1; j < cards.size(); ++j)
                QVERIFY2(!cards[i]->geometry().intersects(cards[j]->geometry()),
                         qPrintable(QStringLiteral("card %1 lies under card %2").arg(i).arg(j)));
            // QRect's bottom() is top + height - 1, so a card at 0 that is 200 high ends at 199.
            // Being less than the area's height therefore means that it fits completely.
            QVERIFY(cards[i]->geometry().bottom() < m_deck->findChild<QWidget *>("DeckArea")->height());
        }
        QCOMPARE(str(m_deck->apiConfigs()[0], "name"), QStringLiteral("Swipe left to edit name and key"));
    }

    // The expected lists follow the shown order: a is active and so comes last, which makes
    // "blanks show all" b, a and not a, b.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("capitals find a lower-case model") << "GPT" << QStringList{"b"};
        QTest::newRow("blanks show all") << "   " << QStringList{"b", "a"};
        QTest::newRow("trimmed") << "  claude " << QStringList{"a"};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        make(Json::array({cfg("a", "A", true, "claude-3"), cfg("b", "B", false, "gpt-4o")}));
        m_deck->setSearching(true);
        m_deck->setSearchQuery(query);
        QCOMPARE(ids(m_deck->filteredConfigs()), shown);
        QCOMPARE(m_deck->emptyLabel()->isVisible(), shown.isEmpty());
        if (shown.isEmpty()) QCOMPARE(m_deck->emptyLabel()->text(), QStringLiteral("No matching API configurations"));
        // The query is left as it was; ending the search alone must bring back both entries.
        m_deck->setSearching(false);
        QCOMPARE(m_deck->filteredConfigs().size(), size_t(2));
    }

    // Thirteen characters show the first eight and the last four, here hiding only the i. At
    // twelve those two parts would give away the whole key, so it becomes twelve bullets instead.
    // An empty key stays empty and shows no bullets.
    void maskedKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("13") << "abcdefghijklm"
                            << "abcdefgh...jklm";
        QTest::newRow("12") << "abcdefghijkl" << QString(12, QChar(0x2022));
        QTest::newRow("empty") << ""
                               << "";
    }
    void maskedKeys() {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(ApiConfigListRules::maskKey(key), shown);
    }

    // The only entry is refused even though it is not active. The call is awaited directly,
    // without typeDelete(), because the refusal comes as a toast and no word is asked for.
    void deleteRules() {
        make(Json::array({cfg("a", "A", false)}));
        TestKit::wait(m_deck->deleteConfig(0));
        QCOMPARE(toast(), QStringLiteral("At least one API configuration must be kept, cannot delete"));
        QCOMPARE(m_deck->apiConfigs().size(), size_t(1));
    }

    // The word is compared exactly: neither its case nor a blank at the end is forgiven, unlike
    // the search query, which is trimmed and ignores case.
    void deleteWord_data() {
        QTest::addColumn<QString>("word");
        QTest::newRow("capital") << "Delete";
        QTest::newRow("trailing blank") << "delete ";
    }
    void deleteWord() {
        QFETCH(QString, word);
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false)}));
        typeDelete(0, word, true);
        QCOMPARE(m_deck->apiConfigs().size(), size_t(2));
    }

    void deletingTheActiveActivatesTheFirstLeft() {
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false), cfg("c", "C", false)}));
        // Shown order b, c, a: a is at 2.
        typeDelete(2, "delete", false);
        QCOMPARE(ids(m_deck->apiConfigs()), (QStringList{"b", "c"}));
        // With a gone, the first remaining entry, b, becomes active in its place, without a new
        // sort.
        QCOMPARE(str(m_deck->apiConfigs()[0], "isActive"), QStringLiteral("true"));
        settle();
        // The storage is compared here and not the deck, since a reload puts the active b last in
        // the deck.
        QCOMPARE(ids(stored()), (QStringList{"b", "c"}));
    }

    // Two writes of one new entry are provoked: switching a rule off saves by itself, then
    // handleSubmit() saves again. The second must update the first one's entry, so two entries
    // remain with a, and not three.
    void addWithAutoSaveThenSaveStoresOne() {
        make(Json::array({cfg("a", "A", true)}));
        m_deck->handleAddConfig();
        auto *d = qobject_cast<ApiConfigDialog *>(m_deck->editor());
        QVERIFY(d);
        d->setField("name", "New");
        d->setField("apiKey", TestKit::markerSecret(9));
        d->setField("apiBaseUrl", "https://example.invalid/v1");
        RegexScript r;
        r.id = "r";
        r.scriptName = "r";
        r.findRegex = "x";
        // The rule has to be in the widget before index 0 can be switched off in the next step.
        d->rulesWidget()->setScripts({r});
        d->rulesWidget()->setScriptEnabled(0, false); // automatic save
        QVERIFY(d->handleSubmit());
        // editor() turns null when the dialog has closed; d must not be used after this point.
        QVERIFY(TestKit::waitFor([&] { return !m_deck->editor(); }));
        settle();
        const Json list = stored();
        QCOMPARE(list.size(), size_t(2));
        int active = 0;
        for (const Json &c : list) active += ApiConfigListRules::isActive(c) ? 1 : 0;
        // The new entry takes over as the active one, so a must have been switched off.
        QCOMPARE(active, 1);
        QCOMPARE(str(list[1], "name"), QStringLiteral("New"));
        QCOMPARE(str(list[1], "isActive"), QStringLiteral("true"));
        // QVERIFY prints only the expression when it fails, while QCOMPARE would write both keys
        // into the test log.
        QVERIFY(str(list[1], "apiKey") == TestKit::markerSecret(9));
    }

    // Index 0 is b, because the active a was moved to the end on loading. Editing the inactive b
    // must neither activate it nor switch a off.
    void editKeepsActiveState() {
        make(Json::array({cfg("a", "A", true), cfg("b", "B", false)}));
        m_deck->handleEditConfig(0); // b
        auto *d = qobject_cast<ApiConfigDialog *>(m_deck->editor());
        d->setField("name", "Bee");
        d->setField("apiKey", "k-local");
        QVERIFY(d->handleSubmit());
        QVERIFY(TestKit::waitFor([&] { return !m_deck->editor(); }));
        settle();
        const Json list = stored();
        // The list was first stored as a, b; saving the edit writes the deck's shown order b, a.
        QCOMPARE(ids(list), (QStringList{"b", "a"}));
        QCOMPARE(str(list[0], "name"), QStringLiteral("Bee"));
        QCOMPARE(str(list[0], "isActive"), QStringLiteral("false"));
        QCOMPARE(str(list[1], "isActive"), QStringLiteral("true"));
    }
};

KOVRA_TEST_MAIN(TestApiConfigDeck)
#include "tst_api_config_deck.moc"
