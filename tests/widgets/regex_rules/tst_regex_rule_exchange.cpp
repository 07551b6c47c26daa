// Regex rule import and export: the exchange document and its file, the strict import of
// rule objects, positions not given by name, duplicates with Cancel and Overwrite, and the
// clipboard.

#include "Fakes.h"
#include "FileSizeLimit.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/DataRoot.h"
#include "utils/prompts/RegexRuleExchange.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <memory>

using WidgetTest::toast;

namespace {
// Without a group the rule is ungrouped. Fields not set here keep the defaults of RegexScript;
// exportAllGroups() relies on that for the placement of its second rule.
RegexScript rule(const QString &id, const QString &find, const QString &replace, std::optional<QString> group = {}) {
    RegexScript s;
    s.id = id;
    s.scriptName = QStringLiteral("rule ") + id;
    s.findRegex = find;
    s.replaceString = replace;
    s.group = group;
    return s;
}

// Records what would be shared and reports success at once, without suspending, so an export can
// run to its end with no system dialog.
class FakeShare : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString text) override {
        for (const auto &i : items) paths << i.path;
        texts << text;
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString) override {
        texts << text;
        co_return ShareResult{ShareResultStatus::success};
    }
    QStringList paths;
    QStringList texts;
};
} // namespace

// Most tests build the widget with make(), start an import or export as a task, answer its dialogs
// by object name and then wait for the task. Results are read from three places: the callbacks
// recorded in m_calls and m_last, the files and texts handed to the fake share backend, and the
// toast. init() replaces the window, the backend and the clock setting for each test.
class TestRegexRuleExchange : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    QWidget *m_window = nullptr;
    RegexRulesWidget *m_widget = nullptr;
    // Holds the callbacks in the order they arrive, so tests can check that the list is reported
    // before the autosave is asked for.
    QStringList m_calls;
    QList<RegexScript> m_last;
    // Not owned: ShareUtils receives the object in init(), and the pointer must not be used once
    // cleanup() has replaced the backend.
    FakeShare *m_share = nullptr;

    // The callback hands the new list back to the widget, as an owner of the rules would. It reads
    // m_widget when it runs, so it depends on the assignment further down having been made.
    void make(QList<RegexScript> scripts) {
        RegexRulesWidget::Options o;
        o.scripts = scripts;
        o.regexEnabled = true;
        o.onScriptsChanged = [this](const QList<RegexScript> &l) {
            m_calls << "scripts";
            m_last = l;
            m_widget->setScripts(l);
        };
        o.onAutoSave = [this] { m_calls << "autosave"; };
        m_widget = new RegexRulesWidget(o, m_window);
        m_widget->show();
    }
    // Looks again until the dialog exists and is visible, because the import task opens it at some
    // later point. The result can be null, so callers check it before use.
    QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        TestKit::waitFor([&] {
            d = m_window->findChild<QDialog *>(name);
            return d && d->isVisible();
        });
        return d;
    }
    // Button names are built from the dialog's name: "RegexImportConfirm" with yes gives
    // "RegexImportConfirmYes".
    void answer(const QString &name, bool yes) {
        QDialog *d = waitDialog(name);
        QVERIFY2(d, qPrintable(name));
        d->findChild<QPushButton *>(name + (yes ? "Yes" : "No"))->click();
        // Lets work queued by the click run before the test looks for the next dialog.
        QCoreApplication::processEvents();
    }
    // Waits until the fake backend has received a path, then for the task itself, so the file is
    // written and the closing toast is shown when this returns. It suits only exports that are
    // expected to share something.
    QString exportOne() {
        auto task = m_widget->exportCurrentGroup();
        TestKit::waitFor([&] { return !m_share->paths.isEmpty(); });
        TestKit::wait(std::move(task));
        return m_share->paths.isEmpty() ? QString() : m_share->paths.last();
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // The expected toasts and dialog texts are English, and positionsNotByNameAreTold() may
        // have left another language behind.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_calls.clear();
        m_last.clear();
        auto share = std::make_unique<FakeShare>();
        // Taken before the move, since the unique_ptr is empty afterwards.
        m_share = share.get();
        ShareUtils::replaceBackend(std::move(share));
        m_host = std::make_unique<WidgetTestHost>(QSize(420, 800), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        // A fixed time makes both the export time in the document and the number in the file name
        // predictable, down to the 123 milliseconds.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123)));
    }
    // The window goes before the backend, so the widget is gone by the time sharing is reset.
    void cleanup() {
        m_window = nullptr;
        m_host.reset();
        ShareUtils::replaceBackend(nullptr);
    }

    void exportAllGroups() {
        auto a = rule("1", "a", "A", QStringLiteral("g"));
        a.placement = RegexPlacement::beforeToDatabase;
        a.minDepth = 2;
        make({a, rule("2", "b", "B")});
        const QString path = exportOne();
        // The file name carries milliseconds since the epoch, hence the division of the
        // microseconds by 1000.
        const QString name = QStringLiteral("regex_rules_all_groups_%1.json").arg(TestKit::clock().epochMicros() / 1000);
        QCOMPARE(path, DataRoot::temporaryRoot() + "/" + name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.contains("\n  \"rules\": [")); // two-space indent
        const Json doc = *parseJson(QString::fromUtf8(bytes));
        // With no group selected the key is still written, with null as its value.
        QVERIFY(doc["group"].is_null());
        QCOMPARE(toQString(doc["exportTime"].get<std::string>()), QStringLiteral("2024-03-05T09:07:00.123"));
        QCOMPARE(doc["rules"].size(), size_t(2));
        QStringList keys;
        for (auto it = doc["rules"][0].begin(); it != doc["rules"][0].end(); ++it) keys << toQString(it.key());
        // Skips seven keys and compares all the rest, so this fixes the order of the last four and
        // also the total of eleven. A new key in the export breaks it.
        QCOMPARE(keys.mid(7), (QStringList{"enabled", "group", "minDepth", "maxDepth"}));
        // The export writes positions by name, not as the stored code BEFORE_TO_DATABASE that the
        // import also accepts.
        QVERIFY(doc["rules"][0]["placement"] == Json("beforeToDatabase"));
        QVERIFY(doc["rules"][1]["placement"] == Json("beforeToApi"));
        QVERIFY(doc["rules"][0]["minDepth"] == Json(2));
        // A depth limit that is not set is written as null, not left out.
        QVERIFY(doc["rules"][0]["maxDepth"].is_null());
        QCOMPARE(TestKit::fileReveal().revealed.last(), path);
        QCOMPARE(m_share->texts.last(), QStringLiteral("Regex Rules Export - all_groups"));
        QCOMPARE(toast(), QStringLiteral("Export Success"));
    }

    void exportGroupWithSeparator() {
        make({rule("1", "a", "A", QStringLiteral("a/b")), rule("2", "b", "B")});
        m_widget->selectGroup(QStringLiteral("a/b"));
        const QString path = exportOne();
        // An unreplaced "/" would put the file into a subfolder named regex_rules_a, so the folder
        // is compared as well as the name.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(DataRoot::temporaryRoot()).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("regex_rules_a_b_")));
        const Json doc = *parseJson(QString::fromUtf8([&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }()));
        // Only the file name is altered; the document keeps the group's real name, and only that
        // group's rule is exported.
        QVERIFY(doc["group"] == Json("a/b"));
        QCOMPARE(doc["rules"].size(), size_t(1));
    }

    // A write that stops short (full disk) is reported and leaves an earlier file of the same
    // name as it was; nothing is shared.
    void failedExportKeepsTheOldFile() {
        make({rule("1", "a", "A"), rule("2", "b", "B")});
        // The clock stands still, so the name of the coming export can be worked out beforehand
        // and the old file placed exactly there.
        const QString name = QStringLiteral("regex_rules_all_groups_%1.json").arg(TestKit::clock().epochMicros() / 1000);
        const QString path = DataRoot::temporaryRoot() + "/" + name;
        QVERIFY(DataRoot::ensurePrivateFolder(DataRoot::temporaryRoot()));
        {
            // The inner scope closes the file, which flushes its text to disk before the export
            // starts.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
        }
        {
            // The document for two rules is longer than 64 bytes, so the write is cut off
            // part-way. The limit ends with the block and does not touch the checks below.
            const TestKit::FileSizeLimit limit(64);
            TestKit::wait(m_widget->exportCurrentGroup());
        }
        QVERIFY2(toast().startsWith("Export failed: Cannot write " + path), qPrintable(toast()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier export"));
        // The trailing "*" and the Hidden filter also find a partial or temporary file left beside
        // the old one; only the old file may remain.
        QCOMPARE(QDir(DataRoot::temporaryRoot()).entryList({name + "*"}, QDir::Files | QDir::Hidden), QStringList{name});
        QVERIFY(m_share->paths.isEmpty());
    }

    void fileNames_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("part");
        // Nine forbidden characters give nine underscores: each is replaced by itself and runs are
        // not merged.
        QTest::newRow("windows-forbidden") << "<>:\"/\\|?*"
                                           << "_________";
        // Joined from QChar values because in a literal "\x1Fb" the b would be read as a further
        // hex digit.
        QTest::newRow("controls") << QString("a") + QChar(0x01) + QChar(0x1F) + "b"
                                  << "a__b";
        QTest::newRow("others kept") << "名 x.y"
                                     << "名 x.y";
    }
    void fileNames() {
        QFETCH(QString, group);
        QFETCH(QString, part);
        QCOMPARE(RegexRuleExchange::exportFileName(group, 5), "regex_rules_" + part + "_5.json");
    }

    // Calls the export directly because exportOne() waits for a shared path, and none comes when
    // there are no rules.
    void nothingToExport() {
        make({});
        TestKit::wait(m_widget->exportCurrentGroup());
        QCOMPARE(toast(), QStringLiteral("No regex rules yet, click Add Rule to create"));
    }

    // Refusals come in three stages: text that is not a JSON object fails with a reason, an object
    // without a "rules" array is a format error, and an array with no usable entry has nothing to
    // import. The first two messages differ in the case of "failed", which startsWith() respects.
    void importRefusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("array") << "[{}]"
                               << "Import failed: ";
        QTest::newRow("not json") << "nope"
                                  << "Import failed: ";
        QTest::newRow("empty text") << ""
                                    << "Import failed: ";
        QTest::newRow("no rules") << "{\"group\":null}"
                                  << "Import Failed: JSON format error";
        QTest::newRow("rules not an array") << "{\"rules\":{}}"
                                            << "Import Failed: JSON format error";
        QTest::newRow("empty rules") << "{\"rules\":[]}"
                                     << "No valid regex rules to import";
        // Types are checked strictly: a string for enabled, 1.0 for a whole-number depth and
        // numbers for id and group each make their entry unusable, as does an entry that is no
        // object.
        QTest::newRow("only unreadable") << R"({"rules":[1,"x",{"enabled":"true"},{"minDepth":1.0},{"id":5},{"group":3}]})"
                                         << "No valid regex rules to import";
    }
    void importRefusals() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        make({rule("1", "a", "A")});
        TestKit::wait(m_widget->processImportData(text));
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        // For these cases the prefix alone is not enough; the reason has to follow it.
        if (message == "Import failed: ") QVERIFY(toast().size() > message.size());
        QVERIFY(m_calls.isEmpty());
    }

    void emptyObjectImportsWithDefaults() {
        const auto read = RegexRuleExchange::readImport(
            R"({"rules":[{}, {"placement":"beforeToDatabase","notebookCategory":" ","group":" g "}, {"notebookCategory":7,"placement":"BEFORE_TO_DATABASE"}]})");
        QCOMPARE(read.rules.size(), 3);
        const RegexScript &r = read.rules[0];
        // A missing id is replaced by a generated one; 36 characters is the length of a UUID with
        // hyphens and without braces.
        QCOMPARE(r.id.size(), 36);
        QVERIFY(r.scriptName.isEmpty() && r.findRegex.isEmpty());
        QVERIFY(r.enabled);
        QCOMPARE(r.placement, RegexPlacement(RegexPlacement::beforeToApi));
        QCOMPARE(r.notebookCategory, QStringLiteral("character"));
        QVERIFY(!r.group);
        QCOMPARE(read.rules[1].placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        // A blank category falls back to the default, whereas the group " g " is kept with its
        // spaces.
        QCOMPARE(read.rules[1].notebookCategory, QStringLiteral("character"));
        QCOMPARE(read.rules[1].group, std::optional<QString>(QStringLiteral(" g ")));
        // The category is more lenient than id or group: the number 7 is taken over as text.
        QCOMPARE(read.rules[2].notebookCategory, QStringLiteral("7"));
        // A rule copied out of a configuration gives the stored code: it keeps that position.
        QCOMPARE(read.rules[2].placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        QCOMPARE(read.storedCodes, 1);
        // The first rule has no placement at all. It gets the default without being counted as
        // unknown.
        QCOMPARE(read.unknownPlacements, 0);
    }

    // Positions the file does not give by name are named in the question before anything is
    // imported: stored codes keep their position, other values act on the request.
    void positionsNotByNameAreTold_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "Will import 3 regex rules, continue?\n\n1 rules give their position as a stored code "
                               "(BEFORE_TO_API / BEFORE_TO_DATABASE); they keep that position.\n\n1 rules have a "
                               "position that is not recognised; they are imported as \"API Request\" rules. Check "
                               "them after the import.";
        QTest::newRow("zh") << "zh"
                            << "将导入 3 条正则规则，是否继续？\n\n其中 1 条规则的位置以存储代码（BEFORE_TO_API / "
                               "BEFORE_TO_DATABASE）写出，已按该位置读取。\n\n其中 1 条规则的位置无法识别，将按“API请求”导入，"
                               "请在导入后检查。";
    }
    // The file has one rule of each kind: "s" uses a stored code, "u" an unknown value and "n"
    // gives no position. The total is therefore 3, but each note counts 1, since the missing
    // position is not mentioned.
    void positionsNotByNameAreTold() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QVERIFY(TestKit::switchLanguage(language));
        make({});
        auto task = m_widget->processImportData(
            R"({"rules":[{"id":"s","findRegex":"!$","placement":"BEFORE_TO_DATABASE"},)"
            R"({"id":"u","findRegex":"x","placement":"before storing"},{"id":"n","findRegex":"y"}]})");
        // The text is read while the dialog is still open; answer() then finds the same dialog and
        // closes it.
        QDialog *d = waitDialog(QStringLiteral("RegexImportConfirm"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("RegexImportConfirmText"))->text(), text);
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        QCOMPARE(m_last.size(), 3);
        QCOMPARE(m_last[0].placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        QCOMPARE(m_last[1].placement, RegexPlacement(RegexPlacement::beforeToApi));
        QCOMPARE(m_last[2].placement, RegexPlacement(RegexPlacement::beforeToApi));
    }

    void newRulesAfterConfirmation() {
        make({rule("1", "a", "A")});
        // The import pauses at its question, so the task is kept and waited for only after the
        // answer. Waiting here would block, as nobody would press the button.
        auto task = m_widget->processImportData(R"({"rules":[{"id":"n1","findRegex":"x"},{"id":"n2","findRegex":"y"}]})");
        QDialog *d = waitDialog(QStringLiteral("RegexImportConfirm"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("RegexImportConfirmText"))->text(),
                 QStringLiteral("Will import 2 regex rules, continue?"));
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        // Two rules are added, yet the list is reported once and saved once.
        QCOMPARE(m_calls, (QStringList{"scripts", "autosave"}));
        QCOMPARE(m_last.size(), 3);
        // Imported rules go after the existing one in the order of the file: 1, n1, n2.
        QCOMPARE(m_last[2].id, QStringLiteral("n2"));
        QCOMPARE(toast(), QStringLiteral("Successfully imported 2 regex rules"));
    }

    void reimportCancelEndsSilently() {
        make({rule("1", "a", "A"), rule("2", "b", "B")});
        const QString path = exportOne();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // Removes the toast of the export, so that the empty toast at the end shows that
        // cancelling said nothing.
        ToastUtils::clearSnackBars();
        auto task = m_widget->processImportData(text);
        QDialog *d = waitDialog(QStringLiteral("RegexDuplicatesDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("RegexDuplicatesDialogTitle"))->text(),
                 QStringLiteral("Duplicate Rules Found"));
        QVERIFY(d->findChild<QLabel *>(QStringLiteral("RegexDuplicatesDialogText"))
                    ->text()
                    .startsWith(QStringLiteral("Found 2 duplicate rules")));
        // Declining here ends the whole import; the second question is not asked.
        answer(QStringLiteral("RegexDuplicatesDialog"), false);
        TestKit::wait(std::move(task));
        QVERIFY(m_calls.isEmpty());
        QCOMPARE(toast(), QString());
    }

    // Overwriting takes out the old rule and appends the imported one: 1, 2, 3 becomes 2, 3 and
    // then 2, 3, 1. It needs two answers, first for the duplicates and then for the import.
    void reimportOverwriteMovesToTheEnd() {
        make({rule("1", "a", "A"), rule("2", "b", "B"), rule("3", "c", "C")});
        const QString text = dumpJson(RegexRuleExchange::exportDocument({rule("1", "a", "A")}, std::nullopt, "t"));
        auto task = m_widget->processImportData(text);
        answer(QStringLiteral("RegexDuplicatesDialog"), true);
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        QStringList ids;
        for (const auto &r : m_last) ids << r.id;
        QCOMPARE(ids, (QStringList{"2", "3", "1"}));
        QCOMPARE(toast(), QStringLiteral("Successfully imported 1 regex rules"));
    }

    // A rule counts as a duplicate by its id or by its find and replacement texts. One imported
    // rule can therefore displace two: 1 and 2 go, 3 stays and the new 1 follows it.
    void oneDuplicateRemovesTwo() {
        make({rule("1", "a", "A"), rule("2", "x", "X"), rule("3", "c", "C")});
        // Same id as rule 1, same find and replacement as rule 2.
        const QString text = R"({"rules":[{"id":"1","findRegex":"x","replaceString":"X"}]})";
        auto task = m_widget->processImportData(text);
        answer(QStringLiteral("RegexDuplicatesDialog"), true);
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        QStringList ids;
        for (const auto &r : m_last) ids << r.id;
        QCOMPARE(ids, (QStringList{"3", "1"}));
    }

    // Duplicates are looked for among the existing rules, not within the file. With an empty list
    // the import goes straight to the confirmation, and both rules keep the id "z".
    void sameIdTwiceInTheFileImportsBoth() {
        make({});
        auto task = m_widget->processImportData(R"({"rules":[{"id":"z","findRegex":"1"},{"id":"z","findRegex":"2"}]})");
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        QCOMPARE(m_last.size(), 2);
    }

    // A null QString is answered with its own message. The second text is not null, so it goes on
    // to the import and fails there with a reason.
    void clipboard() {
        make({});
        TestKit::clipboard().setText(QString());
        TestKit::wait(m_widget->importFromClipboard());
        QCOMPARE(toast(), QStringLiteral("Clipboard is empty"));
        TestKit::clipboard().setText(QStringLiteral(""));
        TestKit::wait(m_widget->importFromClipboard());
        QVERIFY2(toast().startsWith(QStringLiteral("Import failed: ")), qPrintable(toast()));
    }

    void fromFile() {
        make({});
        const QString path = QDir(TestKit::freshHome()).filePath("rules.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"rules":[{"id":"f","findRegex":"q"}]})");
        // Closing flushes the text, so the import finds the complete file.
        f.close();
        // Each inner list is the answer to one opening of the file picker; an empty one stands for
        // a cancelled choice.
        TestKit::filePicker().openAnswers = {QStringList{path}};
        auto task = m_widget->importFromFile();
        answer(QStringLiteral("RegexImportConfirm"), true);
        TestKit::wait(std::move(task));
        QCOMPARE(m_last.size(), 1);
        TestKit::filePicker().openAnswers = {QStringList{}};
        TestKit::wait(m_widget->importFromFile()); // cancelled: nothing
        // Both calls come from the first import, one for the list and one for the autosave; the
        // cancelled one added none.
        QCOMPARE(m_calls.size(), 2);
    }
};

KOVRA_TEST_MAIN(TestRegexRuleExchange)
#include "tst_regex_rule_exchange.moc"
