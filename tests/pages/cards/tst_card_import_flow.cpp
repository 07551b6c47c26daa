// Card imports of the Roles tab: real-world cards through the file flow, addresses through the
// scan and the home page's import, the world-book offer, the same-name question, and the
// opening step with the editor's saves going into the list.
#include "../../utils/cards/CardFixtures.h"
#include "CardPageTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/cards/CardFeature.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/qr_scan/QrScanPage.h"
#include "pages/roles/RoleListDialogs.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/cards/CardDownload.h"
#include "services/roles/RoleEditorState.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/KnowledgeBookStore.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardPngScan.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/PngProcessor.h"
#include "utils/files/PathUtils.h"
#include "widgets/error/ErrorHooks.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <memory>

using namespace CardPageTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// The clock reading set by init(), in milliseconds. It turns up in the names of the imported
// picture and the world book file, which makes both predictable.
constexpr qint64 kMs = 1700000000123;
Preferences &prefs() { return Preferences::instance(); }
Json storedRoles() { return Json::parse(prefs().getString("role_configs").toStdString()); }
// Keeps the stored order, so comparing the result checks each role's place along with its name.
QStringList storedNames() {
    QStringList out;
    for (const Json &r : storedRoles()) out << RoleRecord::text(r, "name");
    return out;
}
// Starts a flow without waiting; `done` turns true when it ends.
std::shared_ptr<bool> start(QCoro::Task<> task) {
    // Held by the caller and the running coroutine together, so either may finish first without
    // leaving the other a dangling flag.
    auto done = std::make_shared<bool>(false);
    // The task and the flag are passed as parameters because a coroutine keeps its parameters in
    // its own frame. Captures would stay in this temporary lambda, which is gone at the end of the
    // statement while the flow may still be suspended.
    fireAndForget([](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        // The flag is set after this await, so a flow that ends with an exception leaves it false
        // and the caller's wait runs out.
        co_await std::move(t);
        *d = true;
    }(std::move(task), done));
    return done;
}
// The library at the start of each test. Most same-name cases use Lia, whose id L1 and last place
// show whether an overwrite hit the right role.
const char *kLibrary = R"([{"id":"A1","name":"Ann"},{"id":"B1","name":"Bo"},{"id":"L1","name":"Lia","avatar":"x.png"}])";
} // namespace

// Starts the import flows against a real, loaded RoleListPage, while the file picker, the scanner
// and the editor are replaced by fakes. A flow is started without waiting, since it may pause at a
// question that the test must answer; the shared flag from start() tells when it has ended. What
// reached the editor is read from the recorded openings, and errors are read from the toasts.
// init() rebuilds the page and fakes for each test, whereas the fixtures folder and the server
// last for the whole class.
class TestCardImportFlow : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Becomes null when the window takes the page with it, so no stale pointer is left between
    // tests.
    QPointer<RoleListPage> m_page;
    // Filled once by initTestCase(); tests also write their own generated cards here. The folder
    // is removed when the object is destroyed.
    QTemporaryDir m_fixtures;
    FakeHttpServer m_server;
    std::unique_ptr<ToastRecorder> m_toasts;
    // While it exists, openings are recorded instead of shown. Its destructor clears the
    // replacement, so its lifetime must span every flow of the test.
    std::unique_ptr<RecordingEditor> m_editor;

    QString fixture(const char *name) { return m_fixtures.filePath(QString::fromLatin1(name)); }
    // Waits for the first load, so flows start with the stored roles known. The role list must
    // therefore be in the preferences before this is called, as init() takes care of.
    RoleListPage *makePage() {
        m_page = new RoleListPage(m_host->window.get());
        m_page->resize(600, 800);
        m_page->show();
        TestKit::waitFor([this] { return m_page->isLoaded(); });
        return m_page;
    }
    // The file flow on a picked file, run to its end (questions answered by the caller).
    std::shared_ptr<bool> pick(const QString &file) {
        // One answer is queued for one picker call. An import started with no answer queued
        // behaves as if the user had cancelled.
        TestKit::filePicker().openAnswers << QStringList{file};
        return start(CardImportFlow::handleImport(m_page));
    }
    // Suits cards that raise no question. With a question open the flow cannot end, so this would
    // run out of time and return false; such tests use pick() and answer().
    bool importFile(const QString &file) {
        const auto done = pick(file);
        return TestKit::waitFor([done] { return *done; });
    }
    std::shared_ptr<bool> scan(const QString &value) {
        // The value is captured by copy because the scanner is called from the flow, which may run
        // on after this function has returned. The replacement stays in place until cleanup()
        // clears it.
        QrScanPage::replaceScanner([value](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return value; });
        return start(CardImportFlow::handleScanQR(m_page));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QrScanPage::registerOpener(); // as main() does
        QVERIFY(m_fixtures.isValid());
        // The fixtures come from a Python script, so a machine without its image library fails
        // here, with the hint below, instead of in each test.
        QVERIFY2(CardFixtures::writeFixtures(m_fixtures.path()),
                 "make_cards.py failed (scripts/install-deps.sh installs python3-pil)");
        QVERIFY(m_server.start());
        CardFeature::registerFeature();
        ErrorHooks::installAsyncHook();
    }
    void init() {
        openScreen(m_host, QSize(700, 900));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        TestKit::clock().setMicros(kMs * 1000);
        // Written after openScreen(), which starts from a fresh home, and before makePage(), whose
        // page loads this list.
        prefs().setString("role_configs", kLibrary);
        m_toasts = std::make_unique<ToastRecorder>();
        m_editor = std::make_unique<RecordingEditor>();
        // The server outlives the tests. Old routes could answer a path that should give 404, and
        // old requests would spoil the count of 0 expected in scanFailures().
        m_server.clearRoutes();
        m_server.clearRequests();
        makePage();
    }
    // Puts the process-wide replacements back to their defaults, also after a test that stopped
    // half way. Without this, desktopScanPageImportsNothing() would meet a fake scanner instead of
    // the real page.
    void cleanup() {
        QrScanPage::replaceScanner({});
        CardDownload::setTimeoutMsForTests(0);
        m_editor.reset();
        m_toasts.reset();
        QVERIFY(closeScreen(m_host));
    }

    void addSheetOffersTheImports() {
        m_page->handleAddRole();
        auto *menu = RolePageTest::waitForTopLevel<RoleAddMenu>("roleAddMenu");
        QVERIFY(menu);
        QVERIFY(menu->findChild<QWidget *>("roleAddEntry_import")->isEnabled());
        QVERIFY(menu->findChild<QWidget *>("roleAddEntry_scan_qr")->isEnabled());
        // Queued before the entry is chosen, since choosing it leads straight to the file picker.
        TestKit::filePicker().openAnswers << QStringList{fixture("v1_flat.json")};
        menu->choose(QStringLiteral("import"));
        QVERIFY(TestKit::waitFor([this] { return !m_editor->openings.empty(); }));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Flat"));
    }

    // The openings add up over the imports in this test, so the second argument of field() picks
    // the import: 0 for the first card, 4 for the fifth.
    void realWorldPngCards() {
        QVERIFY(importFile(fixture("v2_chara.png")));
        QCOMPARE(m_editor->openings.size(), size_t(1));
        QCOMPARE(m_editor->field("name"), QStringLiteral("米拉"));
        // Several greetings travel in one text field, joined by "|||".
        QCOMPARE(m_editor->field("alternate_greetings"), QStringLiteral("g1|||g2"));
        QCOMPARE(m_editor->field("creator_notes"), QStringLiteral("Notes by Ann."));
        QCOMPARE(m_editor->field("desp"), QStringLiteral("A forest keeper."));
        QCOMPARE(m_editor->field("first_message"), QStringLiteral("Hello."));
        // For a picked PNG the picture is the chosen file itself, not a copy; a scanned address
        // gives a copy in the documents root instead.
        QCOMPARE(m_editor->field("imported_image"), fixture("v2_chara.png"));
        // No stored role has this name, so no id is handed over and the editor treats the card as
        // a new role.
        QCOMPARE(m_editor->field("id"), QStringLiteral("<absent>"));
        // The exact number of keys catches a field that is added to or lost from the initial role
        // without a check of its own above.
        QCOMPARE(m_editor->openings[0].initial.size(), size_t(11));

        QVERIFY(importFile(fixture("v3_both.png")));
        QCOMPARE(m_editor->field("name", 1), QStringLiteral("New"));
        const QByteArray both = CardFixtures::readAll(fixture("v3_both.png"));
        // The same file read with PngProcessor gives "Old" while the import gave "New": the import
        // prefers the V3 card, this reader the other one.
        QCOMPARE(toQString((*PngProcessor::extractJsonFromPng(both))["data"]["name"].get<std::string>()),
                 QStringLiteral("Old"));

        // A V3 card that cannot be read does not end the import. The V2 card in the same file is
        // used, and a note about it follows the creator's own notes after a blank line.
        QVERIFY(importFile(fixture("v3_broken.png")));
        QCOMPARE(m_editor->field("name", 2), QStringLiteral("Broken V3"));
        QCOMPARE(m_editor->field("creator_notes", 2), QStringLiteral("V2 notes\n\n") + CardPngScan::v3Note());

        QVERIFY(importFile(fixture("persona_keyword.png")));
        QCOMPARE(m_editor->field("name", 3), QStringLiteral("Persona"));
        QVERIFY(importFile(fixture("exif_chara.png")));
        QCOMPARE(m_editor->field("name", 4), QStringLiteral("Exif Neighbour"));
        QVERIFY(m_toasts->shown.isEmpty());
    }

    void largeFileGoesThroughTheWorker() {
        // Noise hardly compresses, so the PNG stays near its raw size of 720 x 720 x 3 = 1,555,200
        // bytes. A plain picture of this size would shrink to a small file and miss the worker.
        QImage noise(720, 720, QImage::Format_RGB888);
        // A fixed start value yields the same picture in every run. The loop takes the top eight
        // bits of each step, which vary better than the low ones in this kind of generator.
        quint32 x = 1;
        for (int y = 0; y < noise.height(); ++y)
            for (int i = 0; i < noise.width() * 3; ++i)
                noise.scanLine(y)[i] = uchar((x = x * 1664525u + 1013904223u) >> 24);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        const Json card = Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Large"}})");
        const QString file = CardFixtures::writeFile(m_fixtures.filePath("large.png"),
                                                     PngProcessor::embedJsonInPng(png, card, {}));
        // Guards the test itself: below the threshold the import would still pass, but without
        // going through the worker.
        QVERIFY(QFileInfo(file).size() > PngProcessor::kWorkerThreshold);
        QVERIFY(importFile(file));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Large"));
        // A large file that is no PNG fails the same way as a small one.
        const QString junk = CardFixtures::writeFile(m_fixtures.filePath("junk.png"), QByteArray(2 << 20, 'j'));
        // 2 << 20 gives 2,097,152 bytes of one letter. The wording of the toast must match the one
        // that the small JPEG named .png gets in filesWithoutACard().
        QVERIFY(importFile(junk));
        QCOMPARE(m_toasts->last(), QStringLiteral("Process PNG file error: Exception: Failed to decode PNG file"));
    }

    // A JSON card of 100,000 world book entries (35 MB) is read and parsed off the window thread: the
    // note that it is being read shows, and the event loop goes on turning until the world
    // book question appears.
    void largeJsonCardIsReadOffTheWindow() {
        // About 35 MB, as the cards of large world books are.
        const std::string filler(270, 'w');
        Json entries = Json::array();
        for (int i = 0; i < 100000; ++i)
            entries.push_back(Json{{"keys", Json::array({"key" + std::to_string(i)})},
                                   {"content", "An entry of the book, number " + std::to_string(i) + ": " + filler},
                                   {"enabled", true}});
        Json data = Json{{"name", "Many"}};
        // The entries are moved into the book and later the data into the card, which avoids
        // copying a tree of 100,000 entries.
        data["character_book"] = Json{{"name", "B"}, {"entries", std::move(entries)}};
        const std::string text = Json{{"spec", "chara_card_v2"}, {"data", std::move(data)}}.dump();
        const QString file = CardFixtures::writeFile(m_fixtures.filePath("many.json"), QByteArray::fromStdString(text));
        // Checks that the generated card is really large; a smaller one might be parsed too
        // quickly for the ticks below to mean anything.
        QVERIFY(QFileInfo(file).size() > 30 * 1024 * 1024);
        int ticks = 0;
        // -1 stands for "note not seen yet"; the first tick that finds the note among the shown
        // toasts stores its own number.
        int ticksAtNote = -1;
        QTimer tick;
        // The timer fires only while the window thread's event loop turns, so the tick count
        // measures whether that thread stayed free.
        connect(&tick, &QTimer::timeout, this, [&] {
            ++ticks;
            if (ticksAtNote < 0 && m_toasts->shown.contains(QStringLiteral("Reading the role card, please wait...")))
                ticksAtNote = ticks;
        });
        tick.start(5);
        const auto done = pick(file);
        // The wait gets four times the usual limit, because reading a card of this size takes
        // longer than an ordinary step.
        QVERIFY(TestKit::waitFor([] { return RolePageTest::topLevel("cardWorldBookDialog") != nullptr; },
                                 4 * TestKit::kPatienceMs));
        const int ticksAtQuestion = ticks;
        tick.stop();
        // value(0) gives an empty string when no toast was shown, so the comparison fails instead
        // of reading past the end.
        QCOMPARE(m_toasts->shown.value(0), QStringLiteral("Reading the role card, please wait..."));
        QVERIFY(ticksAtNote >= 0);
        // A blocked thread could still deliver a single late tick, so at least two are asked for.
        // With the note seen at tick 3, a question at tick 5 passes and one at tick 4 fails.
        QVERIFY2(ticksAtQuestion - ticksAtNote >= 2,
                 qPrintable(QStringLiteral("%1 ticks while the card was read").arg(ticksAtQuestion - ticksAtNote)));
        QVERIFY(answer("cardWorldBookDialog", false));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Many"));
    }

    // A valid card whose description is 37 MB (the file well under the card limit) is refused
    // with the error that names the field: the editor does not open with it.
    void hostileFieldIsRefused() {
        // 37 << 20 makes 38,797,312 characters, far over the 1,000,000 that the expected message
        // allows a field.
        const std::string text = Json{{"spec", "chara_card_v2"},
                                      {"data", Json{{"name", "Huge"}, {"description", std::string(37 << 20, 'd')}}}}
                                     .dump();
        const QString file = CardFixtures::writeFile(m_fixtures.filePath("huge.json"), QByteArray::fromStdString(text));
        // The file must stay under the limit for whole cards, or it would be refused for its size
        // before the field is looked at.
        QVERIFY(QFileInfo(file).size() < CardJson::kMaxCardBytes);
        QVERIFY(importFile(file));
        QCOMPARE(m_toasts->last(), QStringLiteral("Process JSON file error: Card field description is too long (more "
                                                  "than 1,000,000 characters)"));
        QCOMPARE(m_editor->openings.size(), size_t(0));
    }

    // A card over the bounds that bears a stored role's name is refused before any question:
    // the same-name question never comes, the editor does not open and the list stays.
    void overLongCardIsRefusedBeforeTheNameQuestion_data() {
        // The rows cover two kinds of bound, field length and number of greetings, and the ways
        // in. The start of the toast tells the way: a picked file reports the PNG file, an address
        // reports the scan result.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("toast");
        QTest::newRow("PNG file, long description")
            << "png file"
            << "Process PNG file error: Card field description is too long (more than 1,000,000 characters)";
        QTest::newRow("scanned JSON, too many greetings")
            << "json address"
            << "Processing scan result failed: Card has too many alternate greetings (more than 200)";
        QTest::newRow("scanned PNG, long first message")
            << "png address"
            << "Processing scan result failed: Card field first_mes is too long (more than 1,000,000 characters)";
    }
    void overLongCardIsRefusedBeforeTheNameQuestion() {
        QFETCH(QString, source);
        QFETCH(QString, toast);
        Json data = Json{{"name", "Lia"}};
        // One character over the limit is the smallest length that must be refused; the rest of
        // the card is valid and bears the stored name Lia.
        if (source == "png file") data["description"] = std::string(CardReader::kMaxFieldChars + 1, 'd');
        if (source == "png address") data["first_mes"] = std::string(CardReader::kMaxFieldChars + 1, 'f');
        if (source == "json address") {
            Json greetings = Json::array();
            // The loop includes its upper bound, so it adds one greeting too many: numbers 0 to
            // 200 make 201 for a limit of 200.
            for (qsizetype i = 0; i <= CardReader::kMaxGreetings; ++i)
                greetings.push_back("hello " + std::to_string(i));
            data["alternate_greetings"] = std::move(greetings);
        }
        const Json card = Json{{"spec", "chara_card_v2"}, {"spec_version", "2.0"}, {"data", std::move(data)}};
        // The card is put into a plain picture's text data, so the PNG rows test the card's
        // contents and not a damaged picture.
        const QByteArray png = PngProcessor::embedJsonInPng(CardFixtures::readAll(fixture("plain.png")), card, {});
        std::shared_ptr<bool> done;
        if (source == "png file") {
            done = pick(CardFixtures::writeFile(m_fixtures.filePath("long.png"), png));
        } else if (source == "png address") {
            m_server.on("GET", "/long.png", Response::text(png, 200, "image/png"));
            done = scan(m_server.url("/long.png").toString());
        } else {
            m_server.on("GET", "/long.json", Response::json(QByteArray::fromStdString(card.dump())));
            done = scan(m_server.url("/long.json").toString());
        }
        // Waits for either outcome. If the question did come, the flow would pause there, and
        // waiting for its end alone would time out without saying why.
        QVERIFY(TestKit::waitFor([done] { return *done || RolePageTest::topLevel("cardOverwriteDialog"); }));
        QVERIFY2(!RolePageTest::topLevel("cardOverwriteDialog"), "the same-name question came before the card's check");
        QCOMPARE(m_toasts->last(), toast);
        QVERIFY(m_editor->openings.empty());
        // Lia must be untouched: a refusal changes neither the names nor their order.
        QCOMPARE(storedNames(), (QStringList{"Ann", "Bo", "Lia"}));
    }

    void filesWithoutACard_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("toast");
        QTest::newRow("plain PNG") << "plain.png"
                                   << "Process PNG file error: Exception: No role data found";
        QTest::newRow("JPEG as .png") << "jpeg_bytes.png"
                                      << "Process PNG file error: Exception: Failed to decode PNG file";
        QTest::newRow("a list") << "list.json"
                                << "Process JSON file error: Card is not a JSON object";
    }
    void filesWithoutACard() {
        QFETCH(QString, file);
        QFETCH(QString, toast);
        QVERIFY(importFile(m_fixtures.filePath(file)));
        // Compares the whole list, so a failure must show exactly one toast.
        QCOMPARE(m_toasts->shown, QStringList{toast});
        QVERIFY(m_editor->openings.empty());
        QCOMPARE(storedNames(), (QStringList{"Ann", "Bo", "Lia"}));
    }

    void jsonCards() {
        QVERIFY(importFile(fixture("v1_flat.json")));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Flat"));
        QCOMPARE(m_editor->field("desp"), QStringLiteral("flat desc"));
        // A JSON card brings no picture, so the key is left out altogether instead of being set to
        // an empty text.
        QCOMPARE(m_editor->field("imported_image"), QStringLiteral("<absent>"));
        // This card opens the editor with an empty name and description; it is not refused for
        // lacking them.
        QVERIFY(importFile(fixture("legacy.json")));
        QCOMPARE(m_editor->field("name", 1), QString());
        QCOMPARE(m_editor->field("desp", 1), QString());
        // The byte order mark must not stop the parser, and the line break inside the description
        // keeps its carriage return.
        QVERIFY(importFile(fixture("v2_bom_crlf.json")));
        QCOMPARE(m_editor->field("name", 2), QStringLiteral("Bom"));
        QCOMPARE(m_editor->field("desp", 2), QStringLiteral("line one\r\nline two"));
    }

    // A JSON card file asks the same-name question where a PNG card file asks it: after the
    // card was read, before its world book is offered and before the editor opens; Cancel ends
    // the import there, Overwrite hands the stored role's id to the editor (so its Save does not
    // ask again). A card without a name to match (a V3 card keeps it in `data` alone) is not
    // asked about at import.
    void jsonAsksWherePngAsks_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("card");
        QTest::addColumn<bool>("overwrite");
        // The dialogs expected, in order; an import that is cancelled at the first one must not
        // reach the second.
        QTest::addColumn<QStringList>("questions");
        // An empty text means that the editor must not open. "<absent>" is what field() returns
        // for a missing key, so there the editor opens without an id.
        QTest::addColumn<QString>("editorId");
        const QString v2 = R"({"spec":"chara_card_v2","data":{"name":"Lia","description":"new",)"
                           R"("character_book":{"name":"B","entries":[]}}})";
        // A flat card has no world book, so the name question is the only one.
        const QString flat = R"({"name":"Lia","description":"new"})";
        const QString v3 = R"({"spec":"chara_card_v3","data":{"name":"Lia","description":"new",)"
                           R"("character_book":{"name":"B","entries":[]}}})";
        // Differs from the plain V3 card by the name at the top level, which is enough to bring
        // the question back.
        const QString v3Named = R"({"spec":"chara_card_v3","name":"Lia","data":{"name":"Lia","description":"new",)"
                                R"("character_book":{"name":"B","entries":[]}}})";
        const QStringList both{"cardOverwriteDialog", "cardWorldBookDialog"};
        // Each card runs in both forms with the same expectations, so a difference between the
        // JSON and PNG paths shows up as a failing row.
        for (const char *form : {"json", "png"}) {
            const QString f = QString::fromLatin1(form);
            QTest::addRow("%s, V2, Overwrite", form) << f << v2 << true << both << "L1";
            QTest::addRow("%s, V2, Cancel", form) << f << v2 << false << QStringList{"cardOverwriteDialog"} << "";
            QTest::addRow("%s, flat, Overwrite", form) << f << flat << true << QStringList{"cardOverwriteDialog"} << "L1";
            QTest::addRow("%s, V3 with a top-level name, Overwrite", form) << f << v3Named << true << both << "L1";
            QTest::addRow("%s, V3, no name to match", form)
                << f << v3 << true << QStringList{"cardWorldBookDialog"} << "<absent>";
        }
    }
    void jsonAsksWherePngAsks() {
        QFETCH(QString, form);
        QFETCH(QString, card);
        QFETCH(bool, overwrite);
        QFETCH(QStringList, questions);
        QFETCH(QString, editorId);
        const Json parsed = Json::parse(card.toStdString());
        const QString file = form == "json"
                                 ? CardFixtures::writeFile(m_fixtures.filePath("same.json"), card.toUtf8())
                                 : CardFixtures::writeFile(m_fixtures.filePath("same.png"),
                                                           PngProcessor::embedJsonInPng(
                                                               CardFixtures::readAll(fixture("plain.png")), parsed, {}));
        const auto done = pick(file);
        // Each question as it comes, answered (the world book's declined), with whether the
        // editor had opened before it.
        QStringList asked;
        // Each round waits until a question is open or the flow has ended. An empty name means the
        // flow ended with nothing left to answer, which leaves the loop.
        for (;;) {
            QString name;
            QVERIFY(TestKit::waitFor([&] {
                for (const char *n : {"cardOverwriteDialog", "cardWorldBookDialog"})
                    if (RolePageTest::topLevel(n)) name = QString::fromLatin1(n);
                return *done || !name.isEmpty();
            }));
            if (name.isEmpty()) break;
            // Checked at each question, because the editor must come after the last of them.
            QVERIFY2(m_editor->openings.empty(), qPrintable("the editor opened before " + name));
            asked << name;
            QVERIFY(answer(name, name == "cardOverwriteDialog" ? overwrite : false));
        }
        QCOMPARE(asked, questions);
        // None of these rows may show a toast: declining or cancelling is not an error.
        QCOMPARE(m_toasts->shown, QStringList());
        if (editorId.isEmpty()) {
            QVERIFY(m_editor->openings.empty());
        } else {
            QCOMPARE(m_editor->openings.size(), size_t(1));
            QCOMPARE(m_editor->field("id"), editorId);
            QCOMPARE(m_editor->field("desp"), QStringLiteral("new"));
        }
        // The recording editor saves nothing by itself, so the list stays as it was even after
        // Overwrite; the stored role would change only on a save.
        QCOMPARE(storedNames(), (QStringList{"Ann", "Bo", "Lia"}));
    }

    void extensionsInAnyCase() {
        const QString upper = m_fixtures.filePath("CARD.PNG");
        // QFile::copy() refuses to replace an existing file, so a leftover is removed first.
        QFile::remove(upper);
        QVERIFY(QFile::copy(fixture("v2_chara.png"), upper));
        QVERIFY(importFile(upper));
        QCOMPARE(m_editor->field("name"), QStringLiteral("米拉"));
        // The contents are a valid flat card, so the extension alone decides. The import ends
        // without an opening, and the count stays at the 1 from CARD.PNG.
        const QString text = CardFixtures::writeFile(m_fixtures.filePath("card.txt"),
                                                     "{\"name\":\"T\",\"description\":\"\"}");
        QVERIFY(importFile(text));
        QCOMPARE(m_editor->openings.size(), size_t(1));
        QVERIFY(m_toasts->shown.isEmpty());
        // Cancelling the picker does nothing.
        const auto done = start(CardImportFlow::handleImport(m_page));
        // The flow must end by itself even though the picker returned no file.
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->openings.size(), size_t(1));
    }

    void sameNameAsks() {
        prefs().setString("role_configs", R"([{"id":"M1","name":"米拉"}])");
        m_page->refreshTab();
        // The page held three roles before, so a size of 1 shows that the refresh has taken in the
        // new list.
        QVERIFY(TestKit::waitFor([this] { return m_page->roles().size() == 1; }));
        auto done = pick(fixture("v2_chara.png"));
        QString text;
        // The text is copied out before the button is clicked, as the dialog may be gone
        // afterwards.
        QVERIFY(answer("cardOverwriteDialog", false, &text));
        QCOMPARE(text, QStringLiteral("Role 米拉 already exists, do you want to overwrite it?"));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QVERIFY(m_editor->openings.empty());

        // The same file again: the earlier No left nothing behind, so the question comes once
        // more, and this time the stored id M1 goes to the editor.
        done = pick(fixture("v2_chara.png"));
        QVERIFY(answer("cardOverwriteDialog", true));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->openings.size(), size_t(1));
        QCOMPARE(m_editor->field("id"), QStringLiteral("M1"));
    }

    void worldBookIsOffered() {
        const auto done = pick(fixture("book.png"));
        QVERIFY(answer("cardWorldBookDialog", true));
        // A second dialog reports the finished import, and the flow waits for it too before the
        // editor opens.
        QVERIFY(answer("cardWorldBookDone", true));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        // The exact order matters, since each toast stands for one stage of the import.
        QCOMPARE(m_toasts->shown, (QStringList{"Importing world book, please wait...", "Processing world book content...",
                                               "Creating temporary file...", "Importing knowledge book..."}));
        // The name is built from the role, the book and the clock, here "Mira-Mira's
        // lore-1700000000123.txt".
        const QString book = QStringLiteral("Mira-Mira's lore-%1.txt").arg(kMs);
        QCOMPARE(QDir(KnowledgeBookStore::getVectorBookDirectory()).entryList(QDir::Files), QStringList{book});
        QCOMPARE(m_editor->openings.size(), size_t(1));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Mira"));
        // The working folder under the temporary root must be gone after a successful import.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"world_book_*"}, QDir::Dirs).isEmpty());
    }

    void worldBookDeclinedOrFailing() {
        auto done = pick(fixture("book.png"));
        QVERIFY(answer("cardWorldBookDialog", false));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->openings.size(), size_t(1));
        QVERIFY(m_toasts->shown.isEmpty());

        // The library folder cannot be made: the book fails, the editor still opens.
        QFile blocker(KnowledgeBookStore::getVectorBookDirectory());
        // A plain file now sits where the folder should be, so the folder cannot be created.
        // Unlike removed permissions, this also holds for a user with full rights.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        done = pick(fixture("book.png"));
        QVERIFY(answer("cardWorldBookDialog", true));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QVERIFY2(m_toasts->last().startsWith("Importing world book error: "), qPrintable(m_toasts->last()));
        // The first half opened the editor once and the failing book does not stop the second
        // opening, which makes two.
        QCOMPARE(m_editor->openings.size(), size_t(2));
        // The working folder has to be cleared on the failing path as well.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"world_book_*"}, QDir::Dirs).isEmpty());
    }

    void noBookNoQuestion() {
        // The key is present but null, which counts as having no book.
        const Json card = Json::parse(R"({"spec":"chara_card_v2","data":{"name":"N","character_book":null}})");
        const auto done = start(CardImportFlow::openRoleConfigWithImportedData(m_page, card));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->openings.size(), size_t(1));
        // Checked after the flow has ended. A question would have kept it from ending, so the wait
        // above guards this too.
        QVERIFY(!RolePageTest::topLevel("cardWorldBookDialog"));
    }

    void scannedPngAddress() {
        // The content type carries a parameter, so only the part before the semicolon can name the
        // file type.
        m_server.on("GET", "/c.png",
                    Response::text(CardFixtures::readAll(fixture("v2_chara.png")), 200, "image/png; charset=binary"));
        const auto done = scan(m_server.url("/c.png").toString());
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_toasts->shown, QStringList{"Processing scan result, please wait..."});
        QCOMPARE(m_editor->field("name"), QStringLiteral("米拉"));
        // The picture has no path of its own on this machine, so it is kept in the documents root
        // under the clock's reading: imported_1700000000123.png.
        QCOMPARE(m_editor->field("imported_image"),
                 DataRoot::documentsRoot() + QStringLiteral("/imported_%1.png").arg(kMs));
        // The temporary download must not outlive the import.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"card_import_*"}, QDir::Files).isEmpty());
    }

    void scannedJsonAddressWithStoredName() {
        m_server.on("GET", "/c.json", Response::json(R"({"name":"Lia","description":"from the hub"})"));
        const auto done = scan(m_server.url("/c.json").toString());
        // The flow is paused at this question, so the dialog is awaited here and the end of the
        // flow only after the answer.
        QVERIFY(RolePageTest::waitForTopLevel("cardOverwriteDialog"));
        QCOMPARE(RolePageTest::topLevel("cardOverwriteDialog")->windowTitle(), QStringLiteral("Role already exists"));
        QVERIFY(answer("cardOverwriteDialog", true));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_editor->field("id"), QStringLiteral("L1"));
        QCOMPARE(m_editor->field("desp"), QStringLiteral("from the hub"));
    }

    void scanFailures_data() {
        // An address with a leading slash is a path on the test server; the others are scanned as
        // they stand.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("toast");
        QTest::newRow("text/plain") << "/t"
                                    << "Processing scan result failed: Exception: Unsupported file type: text/plain";
        // No route is registered for this path, and the server's 404 must reach the toast.
        QTest::newRow("404") << "/missing"
                             << "Processing scan result failed: Exception: Cannot get data from URL: 404";
        QTest::newRow("ftp") << "ftp://127.0.0.1/c.png"
                             << "Processing scan result failed: Exception: Only http and https addresses can be imported";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "Processing scan result failed: Exception: Only http and https addresses can be imported";
        QTest::newRow("JSON list") << "/list"
                                   << "Processing scan result failed: Card is not a JSON object";
    }
    void scanFailures() {
        QFETCH(QString, address);
        QFETCH(QString, toast);
        m_server.on("GET", "/t", Response::text("x", 200, "text/plain"));
        m_server.on("GET", "/list", Response::json("[]"));
        // The server's port is known only at run time, so the full address is put together here
        // and not in the data rows.
        const auto done = scan(address.startsWith('/') ? m_server.url(address).toString() : address);
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QCOMPARE(m_toasts->last(), toast);
        QVERIFY(m_editor->openings.empty());
        // An address with another scheme must be refused before any connection. This counts from
        // zero because init() clears the recorded requests.
        if (!address.startsWith('/')) QCOMPARE(m_server.requests().size(), 0);
    }

    // The page leaves by its back arrow, Esc or Alt+Left.
    void desktopScanPageImportsNothing_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("back arrow") << "back";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Alt+Left") << "alt+left";
    }
    void desktopScanPageImportsNothing() {
        QFETCH(QString, way);
        // No scanner is replaced here, so the real scan page opens, and leaving it must end the
        // flow without a result.
        const auto done = start(CardImportFlow::handleScanQR(m_page));
        auto *page = RolePageTest::waitForTopLevel<QDialog>("QrScanPage");
        QVERIFY(page);
        if (way == "back") {
            page->findChild<QToolButton *>(QStringLiteral("QrScanBack"))->click();
        } else {
            // Shortcuts need the active window (the platform may report it active before the
            // application does).
            page->activateWindow();
            QVERIFY(TestKit::waitFor([&] { return QApplication::activeWindow() == page; }));
            if (way == "esc") QTest::keyClick(page, Qt::Key_Escape);
            else QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
        }
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QVERIFY(m_toasts->shown.isEmpty());
        QVERIFY(m_editor->openings.empty());
    }

    // Through this entry the error is not caught by the scan flow, so the same 404 appears with
    // the "Application error: " start instead of the scan's own.
    void homePageImportFailureIsAnApplicationError() {
        RoleImportTarget *target = m_page.data();
        target->importFromUrl(m_server.url("/missing").toString());
        // importFromUrl() hands back nothing to wait on, so the toast itself marks the end.
        QVERIFY(TestKit::waitFor([this] { return !m_toasts->shown.isEmpty(); }));
        QCOMPARE(m_toasts->last(), QStringLiteral("Application error: Exception: Cannot get data from URL: 404"));
    }

    void homePageImportOpensTheEditor() {
        m_server.on("GET", "/ok.json", Response::json(R"({"spec":"chara_card_v2","data":{"name":"Hub"}})"));
        RoleImportTarget *target = m_page.data();
        target->importFromUrl(m_server.url("/ok.json").toString());
        QVERIFY(TestKit::waitFor([this] { return !m_editor->openings.empty(); }));
        QCOMPARE(m_editor->field("name"), QStringLiteral("Hub"));
    }

    void savesGoIntoTheList() {
        int calls = 0;
        CardImportFlow::OpenOptions options;
        options.onSaved = [&calls](const Json &) { ++calls; };
        // Becomes imported_image in the initial role; the check further down makes sure that it is
        // not stored with the saved role.
        options.picture = fixture("v2_chara.png");
        auto done = start(CardImportFlow::openRoleConfigWithImportedData(
            m_page, Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Neu"}})"), options));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        // The editor's record: the initial role and what the editor adds (one id per opening).
        RoleEditorState state(m_editor->openings[0].initial);
        state.avatarFile = fixture("plain.png");
        m_editor->openings[0].save(state.buildConfig());
        QVERIFY(TestKit::waitFor([] { return storedNames().size() == 4; }));
        // A role that was not stored before goes to the front of the list.
        QCOMPARE(storedNames(), (QStringList{"Neu", "Ann", "Bo", "Lia"}));
        QVERIFY(!storedRoles()[0].contains("imported_image"));
        // A role stored meanwhile survives the next save of the same opening (renamed).
        prefs().setString("role_configs", toQString(storedRoles().dump().insert(1, R"({"id":"Z1","name":"Zed"},)")));
        // The line above puts Zed directly after the opening bracket, behind the flow's back. A
        // save that wrote back an older copy of the list would lose him.
        state.name = QStringLiteral("Neu 2");
        m_editor->openings[0].save(state.buildConfig());
        QVERIFY(TestKit::waitFor([] { return storedNames().contains("Neu 2"); }));
        // Zed came in at the front, which moved the imported role to the second place. The save
        // replaces it there instead of adding another.
        QCOMPARE(storedNames(), (QStringList{"Zed", "Neu 2", "Ann", "Bo", "Lia"}));
        // The callback runs once for each save, not once for each opening.
        QCOMPARE(calls, 2);

        // Overwrite at import: the stored id goes with the card and the role keeps its place.
        done = start(CardImportFlow::openRoleConfigWithImportedData(
            m_page, Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Lia","description":"new"}})"),
            CardImportFlow::OpenOptions{std::nullopt, QStringLiteral("L1"), {}, {}}));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        // Index 1 is the second opening of this test; its initial role must already hold the id
        // passed in the options.
        RoleEditorState lia(m_editor->openings[1].initial);
        QCOMPARE(lia.id(), QStringLiteral("L1"));
        m_editor->openings[1].save(lia.buildConfig());
        // Lia was third at the start, and the two roles now in front of her make that index 4.
        QVERIFY(TestKit::waitFor([] { return RoleRecord::text(storedRoles()[4], "desp") == "new"; }));
        QCOMPARE(RoleRecord::text(storedRoles()[4], "id"), QStringLiteral("L1"));
        // Still five roles, so the overwrite replaced Lia and added nothing.
        QCOMPARE(storedNames().size(), 5);
    }

    // The opening step needs the page's roles, so it has to wait when the page has not loaded them
    // yet.
    void openingWaitsForTheFirstLoad() {
        auto *early = new RoleListPage(m_host->window.get());
        QVERIFY(!early->isLoaded());
        const auto done = start(
            CardImportFlow::openRoleConfigWithImportedData(early, Json::parse(R"({"name":"Early","description":""})")));
        // The event loop has not turned since the step was started, so the load cannot have
        // finished and the editor must still be closed.
        QVERIFY(m_editor->openings.empty());
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        QVERIFY(early->isLoaded());
        QCOMPARE(m_editor->field("name"), QStringLiteral("Early"));
        // A page gone before its load ends the step quietly.
        auto *gone = new RoleListPage(m_host->window.get());
        const auto quiet = start(CardImportFlow::openRoleConfigWithImportedData(gone, Json::parse(R"({"name":"X"})")));
        // Deleted while the step is waiting for the load. The step must notice that the page is
        // gone, end normally and open nothing, which leaves the single opening from before.
        delete gone;
        QVERIFY(TestKit::waitFor([quiet] { return *quiet; }));
        QCOMPARE(m_editor->openings.size(), size_t(1));
    }

    void chineseTexts() {
        // Switched before the imports, since a toast's text is fixed at the moment it is shown.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QVERIFY(importFile(fixture("plain.png")));
        prefs().setString("role_configs", R"([{"id":"M1","name":"米拉"}])");
        m_page->refreshTab();
        QVERIFY(TestKit::waitFor([this] { return m_page->roles().size() == 1; }));
        const auto done = pick(fixture("v2_chara.png"));
        QString text;
        QVERIFY(answer("cardOverwriteDialog", false, &text));
        QVERIFY(TestKit::waitFor([done] { return *done; }));
        // English is restored before the comparisons, because a failed QCOMPARE returns from the
        // test at once. The texts were already recorded, so the switch does not change them.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QCOMPARE(m_toasts->shown.first(), QStringLiteral("处理PNG文件时发生错误: Exception: 未找到角色数据"));
        QCOMPARE(text, QStringLiteral("已存在名为 米拉 的角色，是否覆盖？"));
    }
};

KOVRA_TEST_MAIN(TestCardImportFlow)
#include "tst_card_import_flow.moc"
