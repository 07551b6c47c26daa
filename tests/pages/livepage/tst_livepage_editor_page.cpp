// The LivePage editor: its two modes, the save's checks and results, the preview's inputs, the
// tag copy, clearing, the export file and its two ways out, and generation from the AI tab
// against a local provider (busy state, late replies, failures, the answer's parse, pictures,
// the prompt copy and the paste dialog).
#include "LivePageFixtures.h"
#include "LivePageTestUtil.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/livepage/LivePageAiTab.h"
#include "pages/livepage/LivePagePreview.h"
#include "platform/DataRoot.h"
#include "platform/UserFolders.h"
#include "services/livepage_editor/LivePageGeneration.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

using namespace LivePageTest;
using LivePageFixtures::statusPanel;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// The text is set through the Json object, not pasted into the literal, so quotes and line breaks
// in it are escaped properly. A delay keeps the request in flight while a test looks at the busy
// state or leaves the page.
Response answer(const QString &content, int delayMs = 0) {
    Json body = Json::parse(R"({"choices":[{"message":{"role":"assistant","content":""}}]})");
    body["choices"][0]["message"]["content"] = fromQString(content);
    return Response::json(QByteArray::fromStdString(body.dump())).delayed(delayMs);
}

// A file that can't be opened reads as empty, so comparing two files proves something only once
// one of them is known to have content.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The description is not one of the LivePageFields, so setFields can't fill it and it has to be
// set on its widget.
void setDescription(QWidget *page, const QString &text) {
    page->findChild<TextareaWithFullScreen *>(QStringLiteral("LivePageDescription"))->setText(text);
}

} // namespace

// Each test opens real screens on its own host and drives them by clicks or by awaiting the page's
// own tasks, then checks the toast, the store or the request the server received. The server and
// the preview opener are set up once for the whole run, while init gives every test and data row a
// fresh home and empties what the previous one recorded. Tests that await a task can check at
// once; those that click must wait for a toast, a state or the page's end.
class TestLivePageEditorPage : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    // Root of the current test's files, replaced by init; the pictures and the Downloads folder of
    // the export test lie under it.
    QString m_home;
    // Preview requests caught by the opener from initTestCase, in call order, in place of a
    // preview being shown.
    QList<Json> m_previews;

    // Call it only after the server has started, since the base URL is taken from it. With "/v1"
    // as the base, chat requests arrive at "/v1/chat/completions", the path the tests register.
    // The key is a marker that a test can search for in messages. Note that isActive is the string
    // "true", not a boolean.
    Json config(bool vision = false) const {
        Json c{{"id", "c1"},
               {"isActive", "true"},
               {"name", "Main"},
               {"apiSpec", "openai"},
               {"apiBaseUrl", fromQString(m_server.url(QStringLiteral("/v1")).toString())},
               {"apiKey", fromQString(TestKit::markerSecret(1))},
               {"chatModel", "chat-1"}};
        // The key is left out altogether without vision; the editor offers its picture button only
        // when a vision model is configured.
        if (vision) c["visionModel"] = "v";
        return c;
    }

private slots:
    // Qt Test runs this once before the first test, and init before each test and each data row.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
        LivePagePreview::setOpener([this](QWidget *, Json request) { m_previews << request; });
    }
    void init() {
        // A fresh home keeps stored pages from leaking between rows: saveChecks creates "Other"
        // for each row and then expects exactly one page, which would fail from the second row on
        // if the store were kept.
        m_home = TestKit::freshHome();
        QVERIFY(language("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        m_previews.clear();
        TestKit::clipboard().setText(QString());
        // Some tests expect no toast at all, so one left by the previous test would make them
        // fail.
        ToastUtils::clearSnackBars();
    }

    // Without an id the editor opens on the AI tab in create mode; with an id it opens on the
    // manual tab with the stored fields loaded. The action button follows the tab: generate on the
    // first, save on the second.
    void modes() {
        WidgetTestHost host;
        LivePageAiCreatePage *fresh = openEditor(host, std::nullopt);
        QCOMPARE(fresh->findChild<QLabel *>(QStringLiteral("LivePageEditorTitle"))->text(),
                 QStringLiteral("Create LivePage"));
        auto *tabs = fresh->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("AI Create"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Manual Create"));
        QCOMPARE(fresh->currentTab(), 0);
        QVERIFY(fresh->findChild<QPushButton *>(QStringLiteral("LivePageGenerate"))->isVisible());
        QVERIFY(!fresh->findChild<QPushButton *>(QStringLiteral("LivePageSaveAction"))->isVisible());

        // showIcon is stored as false because true is the default of an empty form; only the other
        // value proves that the field was really loaded.
        const QString id = create(QStringLiteral("Stored"), QStringLiteral("stored"), QStringLiteral("📊"), false,
                                  QStringLiteral("n"), QStringLiteral("{\"a\":1}"));
        LivePageAiCreatePage *edit = openEditor(host, id);
        QCOMPARE(edit->findChild<QLabel *>(QStringLiteral("LivePageEditorTitle"))->text(),
                 QStringLiteral("Edit LivePage"));
        auto *editTabs = edit->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"));
        QCOMPARE(editTabs->tabText(0), QStringLiteral("AI Update"));
        QCOMPARE(editTabs->tabText(1), QStringLiteral("Manual Update"));
        QCOMPARE(edit->currentTab(), 1);
        const LivePageFields f = edit->fields();
        QCOMPARE(f.name, QStringLiteral("Stored"));
        QCOMPARE(f.icon, QStringLiteral("📊"));
        QVERIFY(!f.showIcon);
        QCOMPARE(f.dataDemo, QStringLiteral("{\"a\":1}"));
        QCOMPARE(f.note, QStringLiteral("n"));
        QVERIFY(edit->findChild<QPushButton *>(QStringLiteral("LivePageSaveAction"))->isVisible());
    }

    // Open screens follow a change of language.
    void languageChange() {
        WidgetTestHost host;
        LivePageListPage *list = openList(host);
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        auto *settings = new LivePageSettingsPage;
        host.nav->push(settings, QStringLiteral("/livepage_settings"));
        QVERIFY(TestKit::waitFor([settings] { return settings->isLoaded(); }));
        // All three screens are already open here, the list lying beneath the other two, so the
        // new texts can only come from updating living widgets.
        QVERIFY(language("zh"));
        QCOMPARE(list->findChild<QLabel *>(QStringLiteral("LivePageListTitle"))->text(), QStringLiteral("LivePage 管理"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("LivePageEditorTitle"))->text(),
                 QStringLiteral("创建 LivePage"));
        QCOMPARE(page->findChild<QTabBar *>(QStringLiteral("LivePageEditorTabs"))->tabText(1),
                 QStringLiteral("手动创建"));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("LivePageAiGenerate"))->text(), QStringLiteral("AI 生成"));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("LivePageClearAll"))->text(), QStringLiteral("清空所有"));
        QCOMPARE(settings->findChild<QTabBar *>(QStringLiteral("LivePageSettingsTabs"))->tabText(1),
                 QStringLiteral("环境变量"));
        // Switching back shows that the texts follow each change, not just the first.
        QVERIFY(language("en"));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("LivePageClearAll"))->text(), QStringLiteral("Clear all"));
    }

    // Each row breaks one rule and keeps the other fields acceptable, so the message can be tied
    // to that rule. The expected texts are Chinese although init selects English: these messages
    // do not follow the language.
    void saveChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("message");
        // Two spaces count as no name, so the check looks at the trimmed text.
        QTest::newRow("blank name") << "  "
                                    << "s"
                                    << "<p>"
                                    << "请输入名称";
        QTest::newRow("no slug") << "N"
                                 << ""
                                 << "<p>"
                                 << "请输入 slug";
        QTest::newRow("slug Abc") << "N"
                                  << "Abc"
                                  << "<p>"
                                  << "Slug 只能包含小写字母、数字、下划线、连字符";
        QTest::newRow("no html") << "N"
                                 << "s"
                                 << ""
                                 << "请输入 HTML 代码";
        // The slug is well formed; it fails only because saveChecks has stored a page under "x"
        // beforehand.
        QTest::newRow("slug taken") << "N"
                                    << "x"
                                    << "<p>"
                                    << "Slug \"x\" 已被使用，请使用其他名称";
    }
    void saveChecks() {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QFETCH(QString, html);
        QFETCH(QString, message);
        // Takes the slug "x" for the last row and sets the count of one page that a refused save
        // must leave unchanged.
        create(QStringLiteral("Other"), QStringLiteral("x"));
        WidgetTestHost host;
        bool saved = false;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt, &saved);
        LivePageFields f;
        f.name = name;
        f.slug = slug;
        f.htmlCode = html;
        page->setFields(f);
        // Awaiting the save itself means that its checks, including the slug lookup, are over
        // before the asserts run.
        TestKit::wait(page->saveLivePage());
        QCOMPARE(toast(), message);
        QVERIFY(!saved);
        QCOMPARE(pages().size(), 1);
    }

    void createSavesOnce_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("created");
        QTest::newRow("en") << "en"
                            << "Create success";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("创建成功");
    }
    void createSavesOnce() {
        QFETCH(QString, language);
        QFETCH(QString, created);
        // The fetched variable named language hides the function of that name, so the call has to
        // be qualified.
        QVERIFY(WidgetTestHost::language(language));
        WidgetTestHost host;
        bool saved = false;
        // A successful save closes the editor and destroys it, so a plain pointer would dangle;
        // the QPointer turns null and lets the test wait for that.
        QPointer<LivePageAiCreatePage> page = openEditor(host, std::nullopt, &saved);
        LivePageFields f = statusPanel();
        // Both values need trimming: " status-panel " must be stored as "status-panel", and an
        // icon of spaces alone as no icon at all.
        f.slug = QStringLiteral(" status-panel ");
        f.icon = QStringLiteral("  ");
        page->setFields(f);
        auto *save = page->findChild<QPushButton *>(QStringLiteral("LivePageSave"));
        save->click();
        // The second press arrives while the first save may still be running. It must not start
        // another one: a single page is expected in the store below.
        save->click(); // pressed twice quickly
        QVERIFY(toastShown(created));
        QVERIFY(saved);
        QVERIFY(TestKit::waitFor([&] { return page.isNull(); }));
        const QList<LivePageConfig> all = pages();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].slug(), QStringLiteral("status-panel"));
        QVERIFY(!all[0].icon());
    }

    void editEmptiesNote() {
        const QString id = create(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("i"), true,
                                  QStringLiteral("n"));
        WidgetTestHost host;
        bool saved = false;
        LivePageAiCreatePage *page = openEditor(host, id, &saved);
        LivePageFields f = page->fields();
        // An emptied note has to erase the stored one. Were empty treated as "not changed", the
        // old "n" would survive the update.
        f.note.clear();
        page->setFields(f);
        TestKit::wait(page->saveLivePage());
        QCOMPARE(toast(), QStringLiteral("Update success"));
        QVERIFY(saved);
        // The raw row is read because it tells null from an empty string; the note must be stored
        // as null.
        QVERIFY(row(id)["note"].is_null());
        LivePageAiCreatePage *again = openEditor(host, id);
        // Qt compares a null and an empty QString as equal, so this accepts either form of an
        // empty note.
        QCOMPARE(again->fields().note, QString());
    }

    void editAfterDeleteElsewhere() {
        const QString id = create(QStringLiteral("A"), QStringLiteral("a"));
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, id);
        LivePageManager manager(Preferences::instance());
        // The page vanishes behind the open editor, which still holds its id and fields.
        QVERIFY(TestKit::wait(manager.deleteLivePage(id)));
        TestKit::wait(page->saveLivePage());
        // The toast is a fixed prefix followed by the reason, so the two parts are checked
        // separately and wording between them stays free. The whole toast is printed on failure.
        QVERIFY2(toast().startsWith(QStringLiteral("保存失败: ")) && toast().contains(QStringLiteral("LivePage 不存在")),
                 qPrintable(toast()));
        // A failed update must not bring the deleted page back as a new one.
        QVERIFY(pages().isEmpty());
    }

    void preview() {
        // Stored before the editor opens, so that the preview request can carry this
        // configuration; its id "c1" is checked below.
        useApiConfig(config());
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        // With no HTML the preview stops at a toast and sends no request.
        page->previewLivePage();
        QCOMPARE(toast(), QStringLiteral("请先输入 HTML 代码才能预览"));
        QVERIFY(m_previews.isEmpty());
        LivePageFields f;
        f.htmlCode = QStringLiteral(" <p>h</p> ");
        // "[1]" parses as JSON but is an array, not an object. The sample data is therefore
        // replaced by the default, and the preview opens all the same after a warning.
        f.dataDemo = QStringLiteral("[1]");
        page->setFields(f);
        page->previewLivePage();
        QCOMPARE(toast(), QStringLiteral("样本数据格式错误，使用默认数据预览"));
        QCOMPARE(m_previews.size(), 1);
        const Json r = m_previews[0];
        QVERIFY(r["slug"] == "preview");
        QVERIFY(r["name"] == "LivePage Preview");
        QVERIFY(r["htmlCode"] == "<p>h</p>");
        // Compared as serialised text, so the order of the keys counts too.
        QCOMPARE(dumpJson(r["data"]), QStringLiteral(R"({"preview":true,"message":"This is a preview"})"));
        QVERIFY(r["api"]["id"] == "c1");
        // The key must be absent, not merely null: this preview belongs to no chat.
        QVERIFY(!r.contains("chatId"));
    }

    void copyTagAndClear() {
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        setDescription(page, QStringLiteral("keep me"));
        LivePageFields f = statusPanel();
        f.slug = QStringLiteral("s");
        // With no sample data the tag has an empty body. The opening tag, a line break, nothing,
        // another line break and the closing tag give the two line breaks in a row expected below.
        f.dataDemo.clear();
        // Set to the opposite of the default, so that the checkbox being ticked after clearing
        // proves a real reset.
        f.showIcon = false;
        page->setFields(f);
        QVERIFY(click(page, QStringLiteral("LivePageCopyTag")));
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("<LivePage slug=\"s\">\n\n</LivePage>"));
        QCOMPARE(toast(), QStringLiteral("Copy to clipboard success"));
        QVERIFY(click(page, QStringLiteral("LivePageClearAll")));
        // Clearing resets the form to default fields, while the description on the AI tab is kept.
        QVERIFY(page->fields() == LivePageFields{});
        QVERIFY(page->findChild<QCheckBox *>(QStringLiteral("LivePageShowIcon"))->isChecked());
        QCOMPARE(page->findChild<TextareaWithFullScreen *>(QStringLiteral("LivePageDescription"))->text(),
                 QStringLiteral("keep me"));
    }

    // An export first writes a temporary file and then asks what to do with it. In this test
    // rejecting the dialog copies the file to Downloads and reveals it, and accepting it hands the
    // temporary file to the share backend.
    void exportFile() {
        const QString downloads = m_home + QStringLiteral("/Downloads");
        UserFolders::setDownloadsForTests(downloads);
        auto share = std::make_unique<RecordingShare>();
        // Ownership moves to ShareUtils on the next line; this plain pointer is kept to read the
        // records and is valid until the backend is replaced at the end.
        RecordingShare *shared = share.get();
        ShareUtils::replaceBackend(std::move(share));
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        LivePageFields incomplete = statusPanel();
        // A name of one space counts as missing. No dialog answer is prepared, because the export
        // must stop before it asks.
        incomplete.name = QStringLiteral(" ");
        page->setFields(incomplete);
        TestKit::wait(page->exportLivePage());
        QCOMPARE(toast(), QStringLiteral("Please fill in Name, Slug and HTML code"));

        page->setFields(statusPanel());
        const QString temp = DataRoot::temporaryRoot() + QStringLiteral("/kovra_livepage_status-panel.json");
        // The answer has to be set before the export starts, since the task awaits the dialog
        // inside the call. Each export that reaches the dialog gets its own.
        DialogAwait::setNextAnswer(QStringLiteral("LivePageExportDialog"), QDialog::Rejected);
        TestKit::wait(page->exportLivePage());
        // Fields holding valid JSON are embedded as JSON, so dataDefine becomes an object; "not
        // json" can't be parsed and is kept as a string. Empty icon and note stay empty strings.
        QCOMPARE(readAll(temp),
                 QByteArray(R"({"name":"Status","slug":"status-panel","icon":"","showIcon":true,"htmlCode":"<p>x</p>",)"
                            R"("dataDefine":{"type":"object"},"dataDemo":"not json","note":""})"));
        const QString first = downloads + QStringLiteral("/kovra_livepage_status-panel.json");
        // Means something only after the check above: if both files were missing, both would read
        // as empty and match.
        QCOMPARE(readAll(first), readAll(temp));
        QCOMPARE(TestKit::fileReveal().revealed.last(), first);

        // A second export replaces the temporary file; its copy takes the next free name.
        LivePageFields second = statusPanel();
        // Blank text is neither an object nor a string in the file: it is written as null.
        second.dataDefine = QStringLiteral("  ");
        page->setFields(second);
        DialogAwait::setNextAnswer(QStringLiteral("LivePageExportDialog"), QDialog::Rejected);
        TestKit::wait(page->exportLivePage());
        QVERIFY(readAll(temp).contains("\"dataDefine\":null"));
        // The first copy still holds the plain name, so this one becomes "status-panel (2)".
        QCOMPARE(TestKit::fileReveal().revealed.last(),
                 downloads + QStringLiteral("/kovra_livepage_status-panel (2).json"));

        DialogAwait::setNextAnswer(QStringLiteral("LivePageExportDialog"), QDialog::Accepted);
        TestKit::wait(page->exportLivePage());
        // Exactly one path shows that the two rejected exports shared nothing and that the file
        // sent is the temporary one, not a copy from Downloads.
        QCOMPARE(shared->paths, QStringList{temp});
        QCOMPARE(shared->texts, QStringList{QStringLiteral("LivePage config: Status")});
        // Backend and Downloads folder are global settings and would otherwise reach the next
        // test. After this line the pointer kept above must not be used.
        ShareUtils::replaceBackend(nullptr);
        UserFolders::setDownloadsForTests(QString());
    }

    void generationRequestAndBusyState() {
        useApiConfig(config());
        // The 400 ms delay holds the reply back long enough to check the busy state. The words
        // before the first tag show that prose around the tags is ignored.
        m_server.on("POST", QStringLiteral("/v1/chat/completions"),
                    answer(QStringLiteral("Sure:\n<KovraLivePageName>Gen</KovraLivePageName>"
                                          "<KovraLivePageHtmlCode><p>g</p></KovraLivePageHtmlCode>"),
                           400));
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("LivePageSelectImage"))->isVisibleTo(page));
        // The first click comes without a description and must end in a toast; only the second
        // one, with text, starts a generation.
        QVERIFY(click(page, QStringLiteral("LivePageAiGenerate")));
        QCOMPARE(toast(), QStringLiteral("Please enter a description"));
        setDescription(page, QStringLiteral(" make it red "));
        QVERIFY(click(page, QStringLiteral("LivePageAiGenerate")));
        // Checked right after the click: the busy state has to be set at once, not when the reply
        // comes, so that a second press finds the button disabled.
        QVERIFY(page->isGenerating());
        auto *generate = page->findChild<QPushButton *>(QStringLiteral("LivePageAiGenerate"));
        QCOMPARE(generate->text(), QStringLiteral("Generating..."));
        QVERIFY(!generate->isEnabled());
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("LivePageCopyPrompt"))->isEnabled());
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("LivePageGenerate"))->isVisible());
        QVERIFY(page->findChild<TextareaWithFullScreen *>(QStringLiteral("LivePageDescription"))->isReadOnly());
        QVERIFY(TestKit::waitFor([page] { return !page->isGenerating(); }));
        QCOMPARE(toast(), QStringLiteral("AI 生成成功！"));
        // A successful generation moves on to the manual tab, where the filled form can be checked
        // and saved.
        QCOMPARE(page->currentTab(), 1);
        QCOMPARE(page->fields().name, QStringLiteral("Gen"));
        QCOMPARE(page->fields().htmlCode, QStringLiteral("<p>g</p>"));
        const Json body = Json::parse(m_server.requests().last().body.toStdString());
        // Message 0 is the system prompt and message 1 the user's. Without pictures its content is
        // a plain string, here trimmed from " make it red ".
        QVERIFY(body["messages"][1]["content"] == "make it red");
        // The form is now filled: the next request rewrites it.
        QVERIFY(LivePageGeneration::systemPrompt(page->fields(), Json::object()).contains(QStringLiteral("Gen")));
    }

    void lateReplyAppliesNothing() {
        useApiConfig(config());
        // The reply is held back for 300 ms so that the page can be left first; the 600 ms pause
        // further down outlasts it.
        m_server.on("POST", QStringLiteral("/v1/chat/completions"),
                    answer(QStringLiteral("<KovraLivePageName>Late</KovraLivePageName>"), 300));
        WidgetTestHost host;
        // Puts a screen beneath the editor, so that popping the editor leaves the navigator with
        // something to show.
        host.nav->push(new QWidget, QStringLiteral("/"));
        QPointer<LivePageAiCreatePage> page = openEditor(host, std::nullopt);
        setDescription(page, QStringLiteral("d"));
        QVERIFY(click(page, QStringLiteral("LivePageAiGenerate")));
        host.nav->pop();
        QVERIFY(TestKit::waitFor([&] { return page.isNull(); }));
        // Makes sure the request really went out; otherwise the missing toast would prove nothing.
        QVERIFY(TestKit::waitFor([&] { return m_server.requests().size() == 1; }));
        // Not a condition wait: the late reply arrives meanwhile and must show nothing.
        QTest::qWait(600);
        // A reply that is applied would show the success toast and a failure its own, so an empty
        // toast rules out both.
        QCOMPARE(toast(), QString());
    }

    void generationFailures() {
        WidgetTestHost host;
        {
            // No configuration is active and none is chosen: the LivePage configuration is empty.
            Json inactive = config();
            // A string again, as in config(): the configuration exists but is not active.
            inactive["isActive"] = "false";
            useApiConfig(inactive);
            LivePageAiCreatePage *page = openEditor(host, std::nullopt);
            setDescription(page, QStringLiteral("d"));
            TestKit::wait(page->generateWithAI());
            QCOMPARE(toast(), QStringLiteral("Invalid API configuration"));
            // Each way of failing must also end the busy state, or the editor would stay locked.
            QVERIFY(!page->isGenerating());
        }
        useApiConfig(config());
        m_server.on("POST", QStringLiteral("/v1/chat/completions"),
                    Response::json("{\"error\":{\"message\":\"down\"}}", 500));
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        setDescription(page, QStringLiteral("d"));
        TestKit::wait(page->generateWithAI());
        QVERIFY2(toast().startsWith(QStringLiteral("AI generation failed: ")), qPrintable(toast()));
        // The toast passes on details of the failure, and the key of the configuration must not be
        // among them.
        QVERIFY(!toast().contains(TestKit::markerSecret(1)));
        QVERIFY(!page->isGenerating());

        // The failing route is removed so that the new answer is the only one registered for this
        // path.
        m_server.clearRoutes();
        m_server.on("POST", QStringLiteral("/v1/chat/completions"), answer(QStringLiteral("no tags here")));
        // The form is filled first, so that a reply without tags can be shown to leave every field
        // as it was.
        page->setFields(statusPanel());
        TestKit::wait(page->generateWithAI());
        QCOMPARE(toast(), QStringLiteral("未检测到 LivePage 标签输出"));
        QVERIFY(page->fields() == statusPanel());
        QVERIFY(!page->isGenerating());
        // Unlike a success, a failure stays on the AI tab, where the description can be changed
        // and sent again.
        QCOMPARE(page->currentTab(), 0);
    }

    void picturesAndVision() {
        useApiConfig(config(true));
        QImage image(120, 60, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString a = m_home + QStringLiteral("/a.png");
        const QString b = m_home + QStringLiteral("/b.png");
        QVERIFY(image.save(a) && image.save(b));
        m_server.on("POST", QStringLiteral("/v1/chat/completions"),
                    answer(QStringLiteral("<KovraLivePageHtmlCode>x</KovraLivePageHtmlCode>")));
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("LivePageSelectImage"))->isVisibleTo(page));
        // One answer of the picker with three paths, the first one twice: duplicates are kept, not
        // merged.
        TestKit::filePicker().openAnswers = {{a, b, a}};
        QVERIFY(click(page, QStringLiteral("LivePageSelectImage")));
        auto *tab = page->findChild<LivePageAiTab *>();
        QCOMPARE(tab->pictures(), (QStringList{a, b, a}));
        TestKit::flushEvents();
        QList<QToolButton *> removes = page->findChildren<QToolButton *>(QStringLiteral("LivePageThumbnailRemove"));
        QCOMPARE(removes.size(), 3);
        // The buttons follow the order of the list, so the second one takes away b and leaves both
        // entries of a.
        removes[1]->click();
        QCOMPARE(tab->pictures(), (QStringList{a, a}));
        // Pictures alone, without a description, may go.
        TestKit::wait(page->generateWithAI());
        QCOMPARE(toast(), QStringLiteral("AI 生成成功！"));
        // Pictures are used up by a successful generation and would otherwise go out again with
        // the next one.
        QVERIFY(tab->pictures().isEmpty());
        const Json body = Json::parse(m_server.requests().last().body.toStdString());
        // With pictures attached, the request names the vision model in place of "chat-1".
        QVERIFY(body["model"] == "v");
        // Json sizes are size_t and QCOMPARE needs the same type on both sides, hence the cast.
        QCOMPARE(body["messages"][1]["content"].size(), size_t(3)); // the empty text and two pictures
        StorageService storage(Preferences::instance());
        // The change of model holds for the request alone; the stored configuration keeps its chat
        // model.
        QVERIFY(TestKit::wait(storage.apiConfigs().getApiConfigs())[0]["chatModel"] == "chat-1");
    }

    void copyPromptAndPaste() {
        WidgetTestHost host;
        LivePageAiCreatePage *page = openEditor(host, std::nullopt);
        // No API configuration is set up in this test: the prompt can be copied for use elsewhere
        // without a provider.
        TestKit::wait(page->copyAiPrompt());
        QCOMPARE(toast(), QStringLiteral("请输入描述"));
        setDescription(page, QStringLiteral(" a panel "));
        TestKit::wait(page->copyAiPrompt());
        // An empty form and an empty object give the prompt for a new page. The user part is
        // trimmed, so " a panel " ends the text as "a panel".
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("System:\n") +
                                                  LivePageGeneration::systemPrompt(LivePageFields{}, Json::object()) +
                                                  QStringLiteral("\n\nUser:\na panel"));
        QCOMPARE(toast(), QStringLiteral("Copied default prompt to clipboard"));

        TestKit::clipboard().setText(QStringLiteral("<KovraLivePageName>Pasted</KovraLivePageName>"));
        // The task ends only when the dialog is closed, so waiting for it here would block the
        // clicks that close it.
        fireAndForget(page->showPasteDialog());
        QDialog *d = dialog(QStringLiteral("LivePagePasteDialog"));
        QVERIFY(d);
        QVERIFY(click(d, QStringLiteral("LivePagePasteFromClipboard")));
        // Taking the clipboard only fills the text box; the dialog stays open so that the text can
        // be looked over before it is applied.
        QVERIFY(dialogOpen(QStringLiteral("LivePagePasteDialog")));
        QCOMPARE(d->findChild<TextareaWithFullScreen *>(QStringLiteral("LivePagePasteText"))->text(),
                 QStringLiteral("<KovraLivePageName>Pasted</KovraLivePageName>"));
        QVERIFY(click(d, QStringLiteral("LivePagePasteFill")));
        // The form is filled once the dialog's task resumes, after the click has returned, so this
        // needs a wait. Pasted text then ends like a generated reply, with the same toast and the
        // manual tab in front.
        QVERIFY(TestKit::waitFor([page] { return page->fields().name == QStringLiteral("Pasted"); }));
        QCOMPARE(toast(), QStringLiteral("AI 生成成功！"));
        QCOMPARE(page->currentTab(), 1);
    }
};

KOVRA_TEST_MAIN(TestLivePageEditorPage)
#include "tst_livepage_editor_page.moc"
