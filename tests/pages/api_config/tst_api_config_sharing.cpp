// Moving a configuration in and out of the editor: the export file, imports from files,
// bare objects and the clipboard, the QR payload and picture (read back with zbarimg),
// scanning, and duplication into the stored list.

#include "DialogTestUtil.h"
#include "Fakes.h"
#include "FileSizeLimit.h"
#include "TaskWait.h"
#include "core/Json.h"
#include "pages/api_config/ApiConfigDialogActions.h"
#include "pages/api_config/ApiConfigExchange.h"
#include "pages/qr_scan/QrScanPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/images/QrImage.h"
#include "widgets/query_params/QueryParameterEditor.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Runs the editor's real export, import, QR and duplicate actions against TestKit's clipboard,
// file picker and clock and a temporary folder. The actions are asynchronous, so a test waits for
// the returned task before it reads the toast, the fields or the files. duplicate differs: its
// task stops at two dialogs, so the test answers them first and waits for the task last. File
// names and export times can be predicted because init sets the clock to a fixed moment.
class TestApiConfigSharing : public QObject {
    Q_OBJECT
    DialogHarness h;
    std::unique_ptr<QTemporaryDir> m_dir;

    // Other tests rely on the extras here: reimportFillsFieldsOnly on the one rule, and duplicate
    // on agentMode and the two regex members, which it expects to be treated differently.
    static Json config() {
        Json c = Json::object();
        c["id"] = "cfg-1";
        c["name"] = "My API";
        c["apiKey"] = fromQString(TestKit::markerSecret(7));
        c["apiBaseUrl"] = "https://example.invalid/v1";
        c["chatModel"] = "gpt-4o";
        c["enableTemperature"] = "true";
        c["agentMode"] = "true";
        c["regexEnabled"] = "true";
        c["regexSettings"] =
            R"([{"id":"1","scriptName":"a","findRegex":"a","replaceString":"","placement":"BEFORE_TO_API"}])";
        c["isActive"] = "true";
        return c;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QrScanPage::registerOpener(); // as main() does
    }
    void init() {
        TestKit::freshHome();
        h.setUp();
        m_dir = std::make_unique<QTemporaryDir>();
        // Neither folder is created here, so exportFile and qrFromTheEditor also show that the
        // actions make a missing folder themselves.
        ApiConfigDialogActions::setDownloadsFolder(m_dir->filePath("Downloads"));
        ApiConfigDialogActions::setPicturesFolder(m_dir->filePath("Pictures"));
        // The time has single-digit parts and milliseconds, so exportFile can check the padding:
        // it expects 09:07:00.123.
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123)));
    }
    void cleanup() {
        // The scanner is held outside the editor and would outlast the test that replaced it, so
        // it is taken out after each one.
        QrScanPage::replaceScanner({});
        h.tearDown();
    }

    void exportFile() {
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->exportAsJson());
        // The clock gives microseconds, and dividing by 1000 yields the milliseconds used in the
        // name. The space in "My API" becomes an underscore.
        const QString name = QStringLiteral("My_API_%1.json").arg(TestKit::clock().epochMicros() / 1000);
        const QString path = m_dir->filePath("Downloads/" + name);
        QVERIFY(QFile::exists(path));
        // The export contains the API key, so group and others must have neither read nor write
        // access.
        const auto perms = QFile::permissions(path);
        QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                           QFileDevice::WriteOther)));
        QCOMPARE(WidgetTest::toast(), "Export Success: " + path);
        QCOMPARE(TestKit::fileReveal().revealed.last(), path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Compared as raw bytes, since parsing would hide the two-space indentation.
        QVERIFY(bytes.startsWith("{\n  \"data\": {\n    \"name\": \"My API\""));
        const Json doc = *parseJson(QString::fromUtf8(bytes));
        QStringList top;
        for (auto it = doc.begin(); it != doc.end(); ++it) top << toQString(it.key());
        QCOMPARE(top, (QStringList{"data", "type", "version", "exportTime"}));
        // The cast matches the type of size(), because QCOMPARE does not accept mixed integer
        // types.
        QCOMPARE(doc["data"].size(), size_t(31));
        QStringList keys;
        for (auto it = doc["data"].begin(); it != doc["data"].end(); ++it) keys << toQString(it.key());
        QCOMPARE(keys, ApiConfigExchange::exchangeKeys());
        QVERIFY(doc["type"] == Json("api_config"));
        // Comparing Json values checks the type as well: the version must be the text "1.0", not a
        // number.
        QVERIFY(doc["version"] == Json("1.0"));
        QVERIFY(doc["exportTime"] == Json("2024-03-05T09:07:00.123"));
    }

    // A write that stops short (full disk) is reported and leaves an earlier file of the same
    // name as it was.
    void failedExportKeepsTheOldFile() {
        ApiConfigDialog *d = h.open(config());
        const QString name = QStringLiteral("My_API_%1.json").arg(TestKit::clock().epochMicros() / 1000);
        const QString path = m_dir->filePath("Downloads/" + name);
        QVERIFY(QDir().mkpath(m_dir->filePath("Downloads")));
        {
            // The inner scope closes the file, so the old content is on disk before the export
            // starts.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier export");
        }
        {
            // The limit is far below what an export with 31 data keys takes, so the write breaks
            // off midway. The scope ends the limit before the checks that follow.
            const TestKit::FileSizeLimit limit(64);
            TestKit::wait(d->exportAsJson());
        }
        QVERIFY2(WidgetTest::toast().startsWith("Export Failed: Cannot write " + path), qPrintable(WidgetTest::toast()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier export"));
        // Hidden files are listed too, so a partly written temporary file left in the folder would
        // be noticed.
        QCOMPARE(QDir(m_dir->filePath("Downloads")).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    void unnamedExportName() {
        // Without a name the file falls back to "api_config", followed by the number as given.
        QCOMPARE(ApiConfigExchange::exportFileName(QString(), 42), QStringLiteral("api_config_42.json"));
    }

    void reimportFillsFieldsOnly() {
        ApiConfigDialog *source = h.open(config());
        source->setField("embeddingModel", "emb");
        source->setField("speechModelParams", "voice=x");
        const QString text = dumpJson(ApiConfigExchange::exportFile(source->fields(), "t"), true);
        ApiConfigDialog *d = h.open();
        // Read before the import, as these are the new editor's own values, which the imported
        // text must not change.
        const bool temp = d->enableTemperature(), agent = d->agentMode(), regex = d->regexEnabled();
        d->processImportData(text);
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Import Success"));
        for (const QString &key : ApiConfigExchange::exchangeKeys()) QCOMPARE(d->field(key), source->field(key));
        QCOMPARE(d->enableTemperature(), temp);
        QCOMPARE(d->agentMode(), agent);
        QCOMPARE(d->regexEnabled(), regex);
        // The source was opened with one rule, and it must not come along.
        QVERIFY(d->rules().isEmpty());
        // The parameter field on screen shows the imported value.
        QCOMPARE(d->parameterEditor("speechModelParams")->text(), QStringLiteral("voice=x"));
    }

    // The "data" wrapper is optional. If it is absent or null, the object's own members are read,
    // but a "data" of another type, such as text, is a format error. Numbers are treated by field:
    // temperature 1 becomes the text "1", while a numeric apiKey is refused.
    void imports_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("temperature");
        QTest::newRow("bare object") << R"({"name":"Bare","temperature":1})"
                                     << "Import Success"
                                     << "1";
        QTest::newRow("data null: own members") << R"({"data":null,"name":"Own"})"
                                                << "Import Success"
                                                << "0.0";
        QTest::newRow("array") << "[1]"
                               << "Import Failed: JSON format error"
                               << "0.0";
        QTest::newRow("data text") << R"({"data":"x"})"
                                   << "Import Failed: JSON format error"
                                   << "0.0";
        QTest::newRow("numeric key") << R"({"name":"Kept","apiKey":5})"
                                     << "Import Failed: JSON format error"
                                     << "0.0";
        QTest::newRow("not json") << "nope"
                                  << "Import Failed: JSON format error"
                                  << "0.0";
    }
    void imports() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, temperature);
        ApiConfigDialog *d = h.open();
        d->processImportData(text);
        QCOMPARE(WidgetTest::toast(), message);
        // "0.0" is what a new editor holds, so the failing rows also show that the temperature was
        // left alone.
        QCOMPARE(d->field("temperature"), temperature);
        if (text.contains("Bare")) QCOMPARE(d->field("name"), QStringLiteral("Bare"));
        if (text.contains("Own")) QCOMPARE(d->field("name"), QStringLiteral("Own"));
        // A failure keeps the fields set before the failing key.
        if (text.contains("Kept")) QCOMPARE(d->field("name"), QStringLiteral("Kept"));
    }

    void clipboardAndFile() {
        ApiConfigDialog *d = h.open();
        TestKit::clipboard().setText(QString());
        TestKit::wait(d->importFromClipboard());
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Clipboard is empty"));
        // Only "data" is given: the import does not insist on the type, version and export time
        // that an export writes.
        TestKit::clipboard().setText(R"({"data":{"name":"Clip"}})");
        TestKit::wait(d->importFromClipboard());
        QCOMPARE(d->field("name"), QStringLiteral("Clip"));
        const QString path = m_dir->filePath("in.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"name":"File"})");
        // Closed by hand, so the buffered text has reached the file before the import opens it.
        f.close();
        TestKit::filePicker().openAnswers = {QStringList{path}};
        TestKit::wait(d->importFromFile());
        QCOMPARE(d->field("name"), QStringLiteral("File"));
        TestKit::filePicker().openAnswers = {QStringList{m_dir->filePath("missing.json")}};
        TestKit::wait(d->importFromFile());
        QVERIFY(WidgetTest::toast().startsWith(QStringLiteral("Import Failed: ")));
    }

    void qrPayloadAndPicture() {
        Json c = Json::object();
        c["name"] = "A B";
        c["apiKey"] = fromQString(TestKit::markerSecret(8));
        c["apiSpec"] = "";
        Json fields = Json::object();
        // Every key is present but empty, and only two are filled below. The payload must skip the
        // empty ones and leave just the name and key pairs, with the space written as %20.
        for (const QString &k : ApiConfigExchange::exchangeKeys()) fields[k.toStdString()] = "";
        fields["name"] = "A B";
        fields["apiKey"] = c["apiKey"];
        const QString payload = ApiConfigExchange::qrPayload(fields);
        QCOMPARE(payload, "name=A%20B&apiKey=" + TestKit::markerSecret(8));
        const QImage image = QrImage::render(payload, 512);
        QCOMPARE(image.size(), QSize(512, 512));
        const QString png = m_dir->filePath("qr.png");
        QVERIFY(image.save(png));
        const QString zbar = QStandardPaths::findExecutable("zbarimg");
        // The payload and the picture size have been checked by now, so skipping loses only the
        // reading back by an outside program.
        if (zbar.isEmpty()) QSKIP("zbarimg (zbar-tools) is not installed");
        QProcess p;
        // --raw leaves out the code type that zbarimg puts before the text, and trimmed() below
        // removes the line end.
        p.start(zbar, {"--quiet", "--raw", png});
        QVERIFY(p.waitForFinished(20000));
        const QString decoded = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        QVERIFY(decoded == payload); // not QCOMPARE: the payload holds a key
    }

    void qrFromTheEditor() {
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->generateQrCode());
        QCOMPARE(WidgetTest::toast(), QStringLiteral("QR code generated and saved to gallery"));
        const QStringList files = QDir(m_dir->filePath("Pictures")).entryList({"api_config_qr_*.png"});
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0], QStringLiteral("api_config_qr_%1.png").arg(TestKit::clock().epochMicros() / 1000));
        // The picture carries the key as well, so other users must not be able to read it.
        QCOMPARE(QFile::permissions(m_dir->filePath("Pictures/" + files[0])) & QFileDevice::ReadOther,
                 QFileDevice::Permissions());
    }

    void oversizePayload() {
        ApiConfigDialog *d = h.open(config());
        // The character takes three bytes in UTF-8, so the prompt alone is 15,000 bytes before any
        // escaping. A QR code holds 2,953 bytes at most.
        d->setField("apiSystemPrompt", QString(5000, QChar(0x4E2D)));
        TestKit::wait(d->generateQrCode());
        QVERIFY2(WidgetTest::toast().startsWith(QStringLiteral("QR code generation failed: ")),
                 qPrintable(WidgetTest::toast()));
    }

    void scanFillsFields() {
        QrScanPage::replaceScanner([](QWidget *) -> QCoro::Task<std::optional<QString>> {
            // Both spellings of a space must be understood: "A%20B" becomes "A B" and "m+1"
            // becomes "m 1".
            co_return QStringLiteral("name=A%20B&chatModel=m+1");
        });
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->scanQrCode());
        QCOMPARE(d->field("name"), QStringLiteral("A B"));
        QCOMPARE(d->field("chatModel"), QStringLiteral("m 1"));
        // The payload has no address, so the one already in the editor stays.
        QCOMPARE(d->field("apiBaseUrl"), QStringLiteral("https://example.invalid/v1"));
        // A scan without a result must leave the fields as they are.
        QrScanPage::replaceScanner([](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        TestKit::wait(d->scanQrCode());
        QCOMPARE(d->field("name"), QStringLiteral("A B"));
    }

    void duplicate_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("en") << "en"
                            << "GPT (Copy)";
        QTest::newRow("zh") << "zh"
                            << "GPT副本";
    }
    void duplicate() {
        QFETCH(QString, language);
        QFETCH(QString, proposal);
        // init has already built an English window. It is replaced before the editor opens, so
        // that the proposed name appears in the row's language.
        h.tearDown();
        h.setUp(language.toLatin1().constData());
        StorageService storage(Preferences::instance());
        Json c = config();
        c["name"] = "GPT";
        // The duplicate is added to the stored list, so the original is stored first; the list
        // must then grow from 1 to 2.
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({c})));
        ApiConfigDialog *d = h.open(c);
        // Not waited for yet: the task stops at its two dialogs, which the lines below have to
        // answer first.
        auto task = d->createDuplicate();
        QDialog *ask = h.waitDialog("DuplicateNameDialog", d);
        QVERIFY(ask);
        auto *edit = ask->findChild<QLineEdit *>("DuplicateName");
        QCOMPARE(edit->text(), proposal);
        // A name of spaces is refused and the dialog stays open, while the surrounding spaces of "
        // GPT 2  " are trimmed.
        edit->setText("   ");
        ask->findChild<QPushButton *>("DuplicateConfirm")->click();
        QVERIFY(ask->isVisible());
        edit->setText("  GPT 2  ");
        ask->findChild<QPushButton *>("DuplicateConfirm")->click();
        QDialog *sw = h.waitDialog("SwitchToDuplicate", d);
        QVERIFY(sw);
        const Json list = TestKit::wait(storage.apiConfigs().getApiConfigs());
        QCOMPARE(list.size(), size_t(2));
        const Json dup = list[1];
        QCOMPARE(str(dup, "name"), QStringLiteral("GPT 2"));
        QCOMPARE(dup.size(), size_t(35));
        QVERIFY(str(dup, "id") != QStringLiteral("cfg-1"));
        QCOMPARE(str(dup, "isActive"), QStringLiteral("false"));
        // The rules and their switch are left out of the copy, but agentMode is carried over.
        QVERIFY(!dup.contains("regexEnabled") && !dup.contains("regexSettings"));
        QCOMPARE(str(dup, "agentMode"), QStringLiteral("true"));
        sw->findChild<QPushButton *>("SwitchToDuplicateYes")->click();
        // Both dialogs are answered, so the task can finish now. It is moved because a QCoro task
        // cannot be copied.
        TestKit::wait(std::move(task));
        QCOMPARE(h.duplicates.size(), 1);
        QCOMPARE(str(h.duplicates[0], "id"), str(dup, "id"));
    }
};

KOVRA_TEST_MAIN(TestApiConfigSharing)
#include "tst_api_config_sharing.moc"
