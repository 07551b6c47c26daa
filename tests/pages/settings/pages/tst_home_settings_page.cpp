// The discovery sources page over `home_api_urls`: the default row, adding with its checks,
// the typed delete, reorder by drop position and Alt+Down, and a stored value that cannot be
// read.

#include "Fakes.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "core/Deployment.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/settings/discovery/HomeSettingsPage.h"
#include "platform/Preferences.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/rows/SwipeRow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace WidgetTest;

namespace {

// Holds a JSON array of objects with id, url and order. The helpers below and the tests all go
// through this one key.
const QString kKey = QStringLiteral("home_api_urls");

// Empty when nothing is stored. The tests keep that apart from "[]", a list the user has emptied,
// because just the first brings up the default row.
std::optional<QString> stored() { return Preferences::instance().readString(kKey).value; }

// The addresses in the page's own list, in its order. Each entry must have a text url, or the
// conversion throws, so this also relies on the page having dropped the others.
QStringList urls(const HomeSettingsPage *page) {
    QStringList out;
    for (const Json &e : page->apiUrls()) out << toQString(e["url"].get<std::string>());
    return out;
}

// The addresses on screen. Labels that are hidden but still children of the page are left out, so
// rows from before a redraw do not count.
QStringList shownUrls(QWidget *page) {
    QStringList out;
    for (auto *label : page->findChildren<QLabel *>(QStringLiteral("HomeSettingsUrl")))
        if (label->isVisible()) out << label->text();
    return out;
}

QString storedList(const QStringList &list) {
    Json out = Json::array();
    for (int i = 0; i < list.size(); ++i)
        out.push_back(Json{{"id", std::to_string(100 + i)}, {"url", list[i].toStdString()}, {"order", i}});
    return dumpJson(out);
}

// The addresses as stored, in array order. No value, text that does not parse and JSON that is no
// array all give an empty list, so a test that must tell these apart uses stored() instead.
QStringList storedUrls() {
    QStringList out;
    const std::optional<Json> list = parseJson(stored().value_or(QStringLiteral("[]")));
    if (!list || !list->is_array()) return out;
    for (const Json &e : *list) out << toQString(e.value("url", std::string()));
    return out;
}

// An entry without an order shows up as -1, so a lost number fails the comparison instead of
// passing as 0.
QList<qint64> storedOrders() {
    QList<qint64> out;
    const std::optional<Json> list = parseJson(stored().value_or(QStringLiteral("[]")));
    if (!list || !list->is_array()) return out;
    for (const Json &e : *list) out << e.value("order", qint64(-1));
    return out;
}

} // namespace

// Each test writes the preference, opens a page over it, and then compares three things: the
// stored text, the page's own list and the rows on screen.
class TestHomeSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;

    // Builds a new page each time, which reads the stored value afresh, so a test must set the
    // preference first. The tests look at the list straight after this call, without waiting, so
    // loading has to be done by the time it returns.
    HomeSettingsPage *open() {
        auto *page = new HomeSettingsPage;
        m_host->nav->push(page, QStringLiteral("/settings/discovery_sources"));
        return page;
    }
    // Types into the address dialog and presses Add or Save.
    static bool submit(const QString &text) {
        QDialog *d = dialog(QStringLiteral("HomeSettingsUrlDialog"));
        // A dialog that is not open gives false, which fails the caller's check instead of
        // following a null pointer.
        if (!d) return false;
        d->findChild<QLineEdit *>(QStringLiteral("HomeSettingsUrlField"))->setText(text);
        return click(d, QStringLiteral("HomeSettingsUrlSave"));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        Deployment::setValueForTests("card_hub_base_url_en", QStringLiteral("https://hub.example/en/oc"));
        Deployment::setValueForTests("card_hub_base_url_zh", QStringLiteral("https://hub.example/zh/oc"));
        // The default address is taken once and then kept. It has to be dropped after the hub
        // addresses and language are set and before a page opens, or a data row would see the
        // default of the one before it.
        HomeSettingsPage::resetDefaultForTests();
        m_host = std::make_unique<WidgetTestHost>();
    }
    // The host and its pages go first, then the hub addresses return to their unset state for the
    // next test.
    void cleanup() {
        m_host.reset();
        Deployment::setValueForTests("card_hub_base_url_en", std::nullopt);
        Deployment::setValueForTests("card_hub_base_url_zh", std::nullopt);
    }

    void defaultRow_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("url");
        QTest::newRow("en") << "en"
                            << "https://hub.example/en/oc";
        QTest::newRow("zh") << "zh"
                            << "https://hub.example/zh/oc";
        // The empty address is both the expected result, no row at all, and the sign for the test
        // to blank the English key.
        QTest::newRow("no hub keys") << "en"
                                     << "";
    }
    void defaultRow() {
        QFETCH(QString, language);
        QFETCH(QString, url);
        QVERIFY(TestKit::switchLanguage(language));
        // Must come before the page opens, because that is when the default is taken.
        if (url.isEmpty()) Deployment::setValueForTests("card_hub_base_url_en", QString());
        HomeSettingsPage *page = open();
        QCOMPARE(shownUrls(page), url.isEmpty() ? QStringList() : QStringList{url});
        m_host->nav->pop();
        QVERIFY(TestKit::flushEvents());
        // Showing the default must not store it. The events were flushed after leaving, so a late
        // write would be seen here.
        QVERIFY(!stored());
        // Taken once per run: another language later does not change it.
        QVERIFY(TestKit::switchLanguage(language == "zh" ? "en" : "zh"));
        HomeSettingsPage *again = open();
        // In the row without an address the language is now Chinese, whose hub address is still
        // set. The list stays empty all the same, so an empty default is kept like any other.
        QCOMPARE(urls(again), url.isEmpty() ? QStringList() : QStringList{url});
    }

    void add_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("saved");
        QTest::newRow("en") << "en"
                            << "Settings saved";
        QTest::newRow("zh") << "zh"
                            << "设置已保存";
    }
    void add() {
        QFETCH(QString, language);
        QFETCH(QString, saved);
        QVERIFY(TestKit::switchLanguage(language));
        // A stored empty list keeps the default row away, so the entry added below is the first
        // and gets order 0.
        Preferences::instance().setString(kKey, QStringLiteral("[]"));
        HomeSettingsPage *page = open();
        QVERIFY(shownUrls(page).isEmpty());
        const bool zh = language == "zh";
        const QString empty = zh ? QStringLiteral("请输入API地址") : QStringLiteral("Please enter the API address");
        const QString prefix = zh ? QStringLiteral("API地址必须以http://或https://开头")
                                  : QStringLiteral("API address must start with http:// or https://");
        // The task lasts as long as the dialog does, so it is started without being awaited and
        // the test goes on to work the dialog.
        fireAndForget(page->showAddDialog());
        for (const auto &[text, warning] :
             {std::pair{QString(), empty}, {QStringLiteral("HTTPS://x"), prefix}, {QStringLiteral("ftp://x"), prefix}}) {
            // The last two inputs give the same warning, so one left over from the round before
            // would hide a missing one.
            ToastUtils::clearSnackBars();
            QVERIFY(submit(text));
            QCOMPARE(toast(), warning);
            // The dialog stays open after a refusal, and the next round types into that same
            // dialog.
            QVERIFY(dialogOpen(QStringLiteral("HomeSettingsUrlDialog")));
        }
        QCOMPARE(stored().value_or(QString()), QStringLiteral("[]"));
        // The test clock is set in microseconds and the id is the time in milliseconds, so
        // 1741180000123000 becomes "1741180000123" below.
        TestKit::clock().setMicros(1741180000123000LL);
        QVERIFY(submit(QStringLiteral("  https://x.test  ")));
        QVERIFY(TestKit::waitFor([] { return stored() != QStringLiteral("[]"); }));
        // The exact text is compared, so key order and compact form count too. The spaces around
        // the address are cut before its start is checked, or this input would have been refused.
        QCOMPARE(stored().value_or(QString()),
                 QStringLiteral("[{\"id\":\"1741180000123\",\"url\":\"https://x.test\",\"order\":0}]"));
        QCOMPARE(toast(), saved);
        QVERIFY(TestKit::waitFor([&] { return shownUrls(page) == QStringList{"https://x.test"}; }));
        // The same address again is a second entry.
        fireAndForget(page->showAddDialog());
        QVERIFY(submit(QStringLiteral("https://x.test")));
        QVERIFY(TestKit::waitFor([] { return storedUrls().size() == 2; }));
        // The new entry takes the next number, and equal addresses are not merged.
        QCOMPARE(storedOrders(), (QList<qint64>{0, 1}));
    }

    void editKeepsIdAndPlace() {
        Preferences::instance().setString(kKey, storedList({"http://a", "http://b"}));
        HomeSettingsPage *page = open();
        fireAndForget(page->showEditDialog(1));
        QDialog *d = dialog(QStringLiteral("HomeSettingsUrlDialog"));
        QVERIFY(d);
        // The field starts with the current address of that row.
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("HomeSettingsUrlField"))->text(), QStringLiteral("http://b"));
        QVERIFY(submit(QStringLiteral(" https://b2 ")));
        QVERIFY(TestKit::waitFor([] { return storedUrls() == QStringList{"http://a", "https://b2"}; }));
        QCOMPARE(toQString(page->apiUrls()[1]["id"].get<std::string>()), QStringLiteral("101"));
    }

    // The row the user chose is the one edited, whatever the entries' ids say: none, one
    // shared by several, or the same entry twice.
    void editChangesTheChosenRow_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no ids, first") << R"([{"url":"http://a"},{"url":"http://b"}])" << 0
                                       << QStringList{"https://new", "http://b"};
        QTest::newRow("no ids, last") << R"([{"url":"http://a"},{"url":"http://b"}])" << 1
                                      << QStringList{"http://a", "https://new"};
        QTest::newRow("shared id") << R"([{"id":"7","url":"http://a"},{"id":"7","url":"http://b"},{"id":"7","url":"http://c"}])"
                                   << 1 << QStringList{"http://a", "https://new", "http://c"};
        // Here neither id nor content can tell the two entries apart, so a change to both, or to
        // the second, would show that something other than the row was used.
        QTest::newRow("same entry twice") << R"([{"id":"7","url":"http://a"},{"id":"7","url":"http://a"}])" << 0
                                          << QStringList{"https://new", "http://a"};
    }
    void editChangesTheChosenRow() {
        QFETCH(QString, list);
        QFETCH(int, row);
        QFETCH(QStringList, expected);
        Preferences::instance().setString(kKey, list);
        HomeSettingsPage *page = open();
        fireAndForget(page->showEditDialog(row));
        QVERIFY(submit(QStringLiteral("https://new")));
        QVERIFY(TestKit::waitFor([&] { return storedUrls() == expected; }));
        // The page's own list must agree with what was stored, including the order of entries that
        // carry no order number.
        QCOMPARE(urls(page), expected);
    }

    void typedDelete_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void typedDelete() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        const bool zh = language == "zh";
        Preferences::instance().setString(kKey, storedList({"http://a", "http://b"}));
        HomeSettingsPage *page = open();
        QVERIFY(click(page, QStringLiteral("HomeSettingsDelete")));
        QDialog *d = dialog(QStringLiteral("HomeSettingsDeleteDialog"));
        QVERIFY(d);
        QStringList lines;
        for (auto *label : d->findChildren<QLabel *>()) lines << label->text();
        QVERIFY(lines.contains(zh ? QStringLiteral("确定要删除这个API地址吗？")
                                  : QStringLiteral("Are you sure you want to delete this API URL?")));
        QVERIFY(lines.contains(zh ? QStringLiteral("请输入 \"delete\" 以确认删除")
                                  : QStringLiteral("Please enter \"delete\" to confirm deleting")));
        // The comparison is case-sensitive, so "Delete" is refused: the dialog stays open and both
        // entries remain.
        QVERIFY(typeWord(QStringLiteral("HomeSettingsDeleteDialog"), QStringLiteral("Delete")));
        QCOMPARE(toast(), zh ? QStringLiteral("输入的确认词不正确")
                             : QStringLiteral("The input confirmation word is incorrect"));
        QVERIFY(dialogOpen(QStringLiteral("HomeSettingsDeleteDialog")));
        QCOMPARE(storedUrls().size(), 2);
        // Spaces around the word are ignored. The word itself is "delete" in Chinese as well.
        QVERIFY(typeWord(QStringLiteral("HomeSettingsDeleteDialog"), QStringLiteral(" delete ")));
        QVERIFY(TestKit::waitFor([] { return storedUrls() == QStringList{"http://b"}; }));
        QVERIFY(TestKit::waitFor([&] { return shownUrls(page) == QStringList{"http://b"}; }));
        // The last one: "[]", and no default when opened again.
        QVERIFY(click(page, QStringLiteral("HomeSettingsDelete")));
        QVERIFY(typeWord(QStringLiteral("HomeSettingsDeleteDialog"), QStringLiteral("delete")));
        // The key keeps an empty list and is not removed. If it were removed, the page would show
        // the default again on the next visit.
        QVERIFY(TestKit::waitFor([] { return stored() == QStringLiteral("[]"); }));
        m_host->nav->pop();
        HomeSettingsPage *again = open();
        QVERIFY(again->apiUrls().empty());
    }

    void deleteDialogClosedKeepsTheRow() {
        Preferences::instance().setString(kKey, storedList({"http://a"}));
        HomeSettingsPage *page = open();
        QVERIFY(click(page, QStringLiteral("HomeSettingsDelete")));
        QDialog *d = dialog(QStringLiteral("HomeSettingsDeleteDialog"));
        QVERIFY(d);
        // Closing the window is neither a confirmation nor a press of a button, and it must count
        // as a refusal.
        d->close();
        // Not a condition wait: a closed dialog must delete nothing.
        QTest::qWait(100);
        // The stored value and the page's list are both checked, since either could lose the row
        // without the other.
        QCOMPARE(storedUrls(), QStringList{"http://a"});
        QCOMPARE(urls(page), QStringList{"http://a"});
    }

    void reorder() {
        Preferences::instance().setString(kKey, storedList({"http://0", "http://1", "http://2", "http://3"}));
        HomeSettingsPage *page = open();
        // A drop of row 0 at position 3 of 4 puts it at index 2.
        page->reorder(0, 3);
        QCOMPARE(storedUrls(), (QStringList{"http://1", "http://2", "http://0", "http://3"}));
        // The entries are numbered anew from 0 in their new order. Had they kept their old
        // numbers, the sort on the next load would undo the move.
        QCOMPARE(storedOrders(), (QList<qint64>{0, 1, 2, 3}));
        // Alt+Down on the focused row moves it one down.
        QVERIFY(TestKit::waitFor([&] { return shownUrls(page).size() == 4; }));
        auto rows = page->findChildren<QWidget *>(QStringLiteral("HomeSettingsRow"));
        QWidget *first = nullptr;
        // Rows from before the last redraw may still be children of the page, so just a visible
        // one with index 0 will do.
        for (QWidget *r : rows)
            if (r->isVisible() && r->property("row").toInt() == 0) first = r;
        QVERIFY(first);
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(TestKit::waitFor([] { return storedUrls().first() == QStringLiteral("http://2"); }));
        // The first two entries change places and the rest stay, so one key press moves the row by
        // exactly one.
        QCOMPARE(storedUrls(), (QStringList{"http://2", "http://1", "http://0", "http://3"}));
        QCOMPARE(storedOrders(), (QList<qint64>{0, 1, 2, 3}));
    }

    void dragByTheHandle() {
        Preferences::instance().setString(kKey, storedList({"http://0", "http://1", "http://2", "http://3"}));
        HomeSettingsPage *page = open();
        // The drop point is worked out from the rows' places on screen, so all four must be
        // showing first.
        QVERIFY(TestKit::waitFor([&] { return shownUrls(page).size() == 4; }));
        QWidget *handle = nullptr, *third = nullptr;
        for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("HomeSettingsRow"))) {
            if (row->property("row").toInt() == 0)
                handle = row->findChild<QWidget *>(QStringLiteral("HomeSettingsDragHandle"));
            if (row->property("row").toInt() == 2) third = row;
        }
        QVERIFY(handle && third);
        // Let go below the middle of the third row: position 3, so the entry lands at index 2.
        const QPoint drop = handle->mapFromGlobal(third->mapToGlobal(QPoint(10, third->height() * 3 / 4)));
        // The handle gets both the press and the release, although the release lies far below it.
        // That is why the drop point was mapped into the handle's own coordinates. Just its height
        // is used, and no move event is sent in between.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(5, drop.y()));
        QVERIFY(TestKit::waitFor([] { return storedUrls().first() == QStringLiteral("http://1"); }));
        QCOMPARE(storedUrls(), (QStringList{"http://1", "http://2", "http://0", "http://3"}));
    }

    void scannedTextFillsTheField() {
        // Stands in for the camera and answers at once with a fixed address.
        FeatureOpeners::setQrScanner([](QWidget *) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("https://scanned.example");
        });
        Preferences::instance().setString(kKey, QStringLiteral("[]"));
        HomeSettingsPage *page = open();
        fireAndForget(page->showAddDialog());
        QDialog *d = dialog(QStringLiteral("HomeSettingsUrlDialog"));
        QVERIFY(d);
        QVERIFY(click(d, QStringLiteral("HomeSettingsScanQr")));
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("HomeSettingsUrlField"));
        // The scan result arrives through a task, so the field fills some time after the click.
        QVERIFY(TestKit::waitFor([&] { return field->text() == QStringLiteral("https://scanned.example"); }));
        QVERIFY(click(d, QStringLiteral("HomeSettingsUrlCancel")));
        // The scanner is set for the whole process, so it is taken out again before the next test.
        FeatureOpeners::setQrScanner({});
        // Not a condition wait: a cancelled dialog must store nothing.
        QTest::qWait(50);
        QCOMPARE(stored().value_or(QString()), QStringLiteral("[]"));
    }

    void unreadableStoredValue() {
        Preferences::instance().setString(kKey, QStringLiteral("not json"));
        HomeSettingsPage *page = open();
        // Text that does not parse is treated like no value at all, so the default row appears.
        QCOMPARE(urls(page), QStringList{"https://hub.example/en/oc"});
        // Opening the page leaves the unreadable text where it is. It is moved aside later, when
        // there is something new to store.
        QCOMPARE(stored().value_or(QString()), QStringLiteral("not json"));
        TestKit::clock().setMicros(1741180000500000LL);
        fireAndForget(page->showAddDialog());
        QVERIFY(submit(QStringLiteral("https://y.test")));
        // The default shown in place of the unreadable value is stored along with the new address,
        // which makes two.
        QVERIFY(TestKit::waitFor([] { return storedUrls().size() == 2; }));
        // Before the key is overwritten, the old text is copied to a key that ends in the time in
        // milliseconds: the clock's 1741180000500000 microseconds give 1741180000500.
        QCOMPARE(Preferences::instance().readString(QStringLiteral("home_api_urls_unreadable_1741180000500")).valueOr({}),
                 QStringLiteral("not json"));

        // Elements that are no objects or have no text url are skipped; a whole real order counts.
        Preferences::instance().setString(
            kKey, QStringLiteral("[1,{\"url\":5},{\"id\":\"a\",\"url\":\"http://a\",\"order\":1.0}]"));
        HomeSettingsPage *mixed = open();
        // The number 1 and the entry whose url is 5 are dropped without an error, and the good
        // entry beside them survives. One bad element does not make the whole value unreadable.
        QCOMPARE(urls(mixed), QStringList{"http://a"});
    }

    // Entries are sorted by their order number, and those without a usable one go last.
    void orderOfEntries() {
        Preferences::instance().setString(
            kKey, QStringLiteral("[{\"url\":\"http://late\",\"order\":\"x\"},{\"url\":\"http://two\",\"order\":2},"
                                 "{\"url\":\"http://one\",\"order\":1},{\"url\":\"http://none\"}]"));
        HomeSettingsPage *page = open();
        // Orders 1 and 2 come first. The text "x" and the missing order rank equal, so "late"
        // stays ahead of "none" as stored, which needs a sort that keeps equal entries in place.
        QCOMPARE(urls(page), (QStringList{"http://one", "http://two", "http://late", "http://none"}));
    }
};

KOVRA_TEST_MAIN(TestHomeSettingsPage)
#include "tst_home_settings_page.moc"
