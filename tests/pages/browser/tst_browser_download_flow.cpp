// What becomes of a browser download, with the real Roles tab and a recording editor: card
// JSON and PNG cards through the import question and the same-name question into the editor,
// invalid cards refused with nothing stored, everything else saved under a safe new name.
#include "../../utils/cards/CardFixtures.h"
#include "../cards/CardPageTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/browser/BrowserDownloadFlow.h"
#include "pages/roles/RoleListPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "utils/cards/CardPngScan.h"

#include <QDir>
#include <QFile>

using CardPageTest::RecordingEditor;
using CardPageTest::ToastRecorder;

namespace {
Json js(const char *text) { return *parseJson(std::string(text)); }
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QString storedRoles() { return Preferences::instance().getString(QStringLiteral("role_configs")); }
// "id:name" of each stored role, in order.
QStringList storedIds() {
    QStringList out;
    const std::optional<Json> list = parseJson(storedRoles());
    if (list && list->is_array())
        for (const Json &role : *list)
            out << toQString(role.value("id", std::string())) + QLatin1Char(':') +
                       toQString(role.value("name", std::string()));
    return out;
}
} // namespace

class TestBrowserDownloadFlow : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    QPointer<RoleListPage> m_roles;
    QString m_failure;

    // Runs the processing to its end in the background, as the page does; the failure text
    // lands in m_failure.
    void process(const QByteArray &bytes, const QString &name, const QString &type) {
        m_failure = QStringLiteral("<running>");
        fireAndForget([](TestBrowserDownloadFlow *self, QPointer<QWidget> context, QByteArray bytes, QString name,
                         QString type) -> QCoro::Task<> {
            QString failure;
            try {
                co_await BrowserDownloadFlow::processDownloadedData(context, bytes, name, type);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            self->m_failure = failure;
        }(this, QPointer<QWidget>(m_host->window.get()), bytes, name, type));
    }
    bool finished() {
        return TestKit::waitFor([this] { return m_failure != QStringLiteral("<running>"); });
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
    void init() {
        CardPageTest::openScreen(m_host, QSize(600, 800));
        Preferences::instance().setString("role_configs",
                                          R"([{"id":"L1","name":"Lia","desp":"old"},{"id":"M1","name":"Mira"}])");
        m_roles = new RoleListPage(m_host->window.get());
        m_roles->show();
        QVERIFY(TestKit::waitFor([this] { return m_roles->isLoaded(); }));
    }
    void cleanup() { QVERIFY(CardPageTest::closeScreen(m_host)); }

    void flatJsonCardOpensTheEditor() {
        RecordingEditor editor;
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d","alternate_greetings":["a","b","c"]})", "c.json", "");
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true, &text));
        QVERIFY(finished());
        QCOMPARE(m_failure, QString());
        QCOMPARE(editor.openings.size(), size_t(1));
        QCOMPARE(editor.field("alternate_greetings"), QStringLiteral("a|||b|||c"));
        QCOMPARE(editor.field("imported_image"), QStringLiteral("<absent>"));
        Json saved = editor.openings[0].initial;
        saved["id"] = "N1";
        editor.openings[0].save(saved);
        QVERIFY(TestKit::waitFor([] { return storedIds().size() == 3; }));
        QCOMPARE(storedIds(), (QStringList{"N1:Nova", "L1:Lia", "M1:Mira"}));
        QVERIFY(TestKit::waitFor([&] { return toasts.shown.contains(QStringLiteral("Role card import success")); }));
    }

    void versionedAndInvalidCards() {
        RecordingEditor editor;
        process(R"({"spec":"chara_card_v3","data":{"name":"Vee","description":"from data"}})", "v3.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        QCOMPARE(editor.field("desp"), QStringLiteral("from data"));

        const QString before = storedRoles();
        process(R"({"spec":"chara_card_v2","name":"x"})", "v2.json", "");
        QVERIFY(finished());
        QCOMPARE(m_failure, QStringLiteral("Invalid card: no data object"));
        process(R"({"name":"P","description":"d","personality":5})", "p.json", "");
        QVERIFY(finished());
        QCOMPARE(m_failure, QStringLiteral("Card field personality is not text"));
        QCOMPARE(storedRoles(), before);
        QCOMPARE(editor.openings.size(), size_t(1));
        QCOMPARE(QDir(DataRoot::documentsRoot()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    void declinedOrPlainDataIsSaved() {
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d"})", "nova.json", "application/json");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), false));
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/nova.json"), QByteArray(R"({"name":"Nova","description":"d"})"));
        process("[1,2]", "nova.json", "");
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/nova (1).json"), QByteArray("[1,2]"));
        process("blob bytes", "download", "text/plain");
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/download"), QByteArray("blob bytes"));
        QCOMPARE(toasts.shown.count(QStringLiteral("Save success")), 3);
    }

    void pngCards() {
        RecordingEditor editor;
        const Json v2 = js(R"({"spec":"chara_card_v2","data":{"name":"Pia","description":"d","creator_notes":"notes"}})");
        const Json v3 = js(R"({"spec":"chara_card_v3","data":{"name":"Pia3","description":"d3"}})");
        const QByteArray base = CardFixtures::plainPng();
        TestKit::clock().setMicros(1700000000123000LL);

        // V2 "chara" only: the notes stay as they are; the picture is a temporary copy.
        process(CardFixtures::withChunks(base, {CardFixtures::cardChunk("chara", v2)}), "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        QCOMPARE(m_failure, QString());
        QCOMPARE(editor.field("creator_notes"), QStringLiteral("notes"));
        QCOMPARE(editor.field("imported_image"), DataRoot::temporaryRoot() + QStringLiteral("/1700000000123.png"));

        // A broken "ccv3" beside a V2 "chara": the V3 note is added.
        process(CardFixtures::withChunks(
                    base, {CardFixtures::textChunk("ccv3", "not base64!"), CardFixtures::cardChunk("chara", v2)}),
                "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        QCOMPARE(editor.field("creator_notes", 1), QStringLiteral("notes\n\n") + CardPngScan::v3Note());

        // "chara" V2 then "ccv3" V3: the V3 card.
        process(
            CardFixtures::withChunks(base, {CardFixtures::cardChunk("chara", v2), CardFixtures::cardChunk("ccv3", v3)}),
            "p.png", "image/png");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(finished());
        QCOMPARE(editor.field("name", 2), QStringLiteral("Pia3"));

        // A PNG without a card is saved.
        process(base, "plain.png", "image/png");
        QVERIFY(finished());
        QCOMPARE(readAll(DataRoot::documentsRoot() + "/plain.png"), base);
    }

    void sameNameQuestion() {
        RecordingEditor editor;
        const QString before = storedRoles();
        process(R"({"name":"Lia","description":"new"})", "lia.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), false, &text));
        QVERIFY(finished());
        QCOMPARE(text, QStringLiteral("Role Lia already exists, do you want to overwrite it?"));
        QCOMPARE(editor.openings.size(), size_t(0));
        QCOMPARE(storedRoles(), before);

        process(R"({"name":"Lia","description":"new"})", "lia.json", "");
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), true));
        QVERIFY(CardPageTest::answer(QStringLiteral("cardOverwriteDialog"), true));
        QVERIFY(finished());
        QCOMPARE(editor.field("id"), QStringLiteral("L1"));
        // Saved under a new name: Lia is replaced in her place.
        Json saved = editor.openings[0].initial;
        saved["name"] = "Lia Renamed";
        editor.openings[0].save(saved);
        QVERIFY(TestKit::waitFor([] { return storedIds().value(0) == QStringLiteral("L1:Lia Renamed"); }));
        QCOMPARE(storedIds(), (QStringList{"L1:Lia Renamed", "M1:Mira"}));
    }

    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(BrowserDownloadFlow::failurePrefix(), QStringLiteral("下载失败: "));
        ToastRecorder toasts;
        process(R"({"name":"Nova","description":"d"})", "n.json", "");
        QString text;
        QVERIFY(CardPageTest::answer(QStringLiteral("browserImportDialog"), false, &text));
        QVERIFY(finished());
        QCOMPARE(text, QStringLiteral("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式"));
        QVERIFY(toasts.shown.contains(QStringLiteral("保存成功")));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
};

KOVRA_TEST_MAIN(TestBrowserDownloadFlow)
#include "tst_browser_download_flow.moc"
