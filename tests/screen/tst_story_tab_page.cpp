// The Story tab on screen: the list (order, search, empty texts), deleting after the typed
// word, the add page, file import with the duplicate question, addresses handed over before
// the first load, the creation page with its role picker, the settings page and the
// reasoning-log dialog, with screenshots in both languages.
#include "Fakes.h"
#include "PoolGate.h"
#include "ReadOnlyFolder.h"
#include "ScreenShots.h"
#include "StoryTestKit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "pages/qr_scan/QrScanPage.h"
#include "pages/stories/StoryCard.h"
#include "pages/stories/StoryCreationPage.h"
#include "pages/stories/StoryDuplicateDialog.h"
#include "pages/stories/StoryInfoPage.h"
#include "pages/stories/StoryListPage.h"
#include "pages/stories/StoryPage.h"
#include "pages/stories/StoryShareAction.h"
#include "pages/stories/StoryThinkingLogDialog.h"
#include "platform/DataRoot.h"
#include "services/stories/StoryDownload.h"
#include "services/stories/StoryExport.h"
#include "services/stories/StoryLibrary.h"
#include "services/stories/StorySettings.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <memory>

namespace {

// Json values compared as their compact text.
QString js(const Json &j) { return QString::fromStdString(j.dump()); }

// A small round picture as a data URL, for the cards' avatars.
std::string picture(QColor colour) {
    // QImage leaves its pixels uninitialised, so the fill comes first and gives the circle
    // transparent corners.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(4, 4, 40, 40);
    // The painter must let go of the image before it is saved; the buffer below then writes the
    // PNG straight into bytes.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

// Stores a story as an import does: the entry's texts and the document.
void store(const char *id, const char *title, const char *description, int roles = 2) {
    // Only the base document comes from the kit; meta and roles are replaced, so the id and texts
    // given here stand both in the document's meta and in the entry's own fields.
    Json doc = StoryTest::document(2);
    doc["meta"] = {{"id", id}, {"name", title}, {"detail", description}, {"author", "me"}};
    const QColor colours[] = {QColor("#e57373"), QColor("#64b5f6"), QColor("#81c784")};
    Json list = Json::array();
    for (int i = 0; i < roles; ++i) {
        // Index 0 gives a1/Alice with the flag true, 1 gives b1/Bob and anything from 2 on gives
        // c1/Cleo. A fourth role would repeat the id c1, so callers ask for three at most.
        Json r = StoryTest::role(i == 0   ? "a1"
                                 : i == 1 ? "b1"
                                          : "c1",
                                 i == 0   ? "Alice"
                                 : i == 1 ? "Bob"
                                          : "Cleo",
                                 i == 0);
        r["base64"] = picture(colours[i % 3]);
        list.push_back(r);
    }
    doc["roles"] = list;
    Json entry = Json::object();
    entry["id"] = id;
    entry["title"] = title;
    entry["author"] = "me";
    entry["description"] = description;
    // The entry carries its document as serialised text, not as a nested object.
    entry["content"] = dumpJson(doc).toStdString();
    StorageService storage(Preferences::instance());
    // Waits for the asynchronous add, so a page opened after this call finds the story on its
    // first load.
    TestKit::wait(storage.stories().addStoryConfig(entry));
}

// visibleItems() holds indexes into the library's items, so the result follows the order and the
// search filter of the list instead of the order in storage. A story without a title gives an
// empty string, which still counts as a row.
QStringList shownTitles(StoryListPage *page) {
    QStringList out;
    for (int i : page->visibleItems()) out << StoryLibrary::displayTitle(*page->library()->items()[size_t(i)].entry);
    return out;
}

// One role in the shape the replaced role-library reader answers with; the picture is a data URL,
// so no file is needed.
Json libraryRole(const char *id, const char *name) {
    return Json{
        {"id", id}, {"name", name}, {"avatar", picture(QColor("#9575cd"))}, {"desp", "a role"}, {"personality", "calm"}};
}

// An empty answer can mean a missing label, a hidden one or one without text. isVisibleTo(root)
// asks only about the widgets between label and root, so it works even if root itself is not on
// screen. Tests that expect no text and tests that wait for a text to appear both build on this.
QString labelText(QWidget *root, const char *name) {
    auto *l = root->findChild<QLabel *>(QLatin1String(name));
    return l && l->isVisibleTo(root) ? l->text() : QString();
}

// The Story tab on the host's navigator in that language, its first load done.
StoryPage *openTab(WidgetTestHost &host, const char *language) {
    // QVERIFY returns without a value and cannot be used in a function that returns a pointer, so
    // a failed language switch or a load that never ends is reported as null; callers check it.
    // The language is set before the page is built.
    if (!WidgetTestHost::language(language)) return nullptr;
    auto *page = new StoryPage;
    host.nav->push(page, "/stories");
    if (!TestKit::waitFor([&] { return page->listPage()->library()->isLoaded(); })) return nullptr;
    return page;
}

// Truncate matters because fileImportAndDuplicate writes the same path several times with texts of
// different lengths. write() gives -1 on an error, which never equals the size, so a failed write
// returns false as well.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A share facility that answers as told and records what it was given, and whether the file
// had been revealed before.
class RecordingShare : public ShareBackend {
public:
    // Read on each call, so a test can change it between two shares on the same object.
    ShareResultStatus answer = ShareResultStatus::success;
    QList<Item> items;
    QString subject;
    QString text;
    // Worked out anew by each shareFiles call: true if the first file's path was already in the
    // fake reveal list when the share began.
    bool revealedFirst = false;
    QCoro::Task<ShareResult> shareFiles(QList<Item> given, QString s, QString t) override {
        items = given;
        subject = s;
        text = t;
        // The isEmpty() test guards first(), which must not be called on an empty list.
        revealedFirst = !given.isEmpty() && TestKit::fileReveal().revealed.contains(given.first().path);
        co_return ShareResult{answer};
    }
    // Only answers; items, subject and text keep what the last shareFiles call left there.
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{answer}; }
};

} // namespace

// QtTest runs initTestCase once, then init, one test and cleanup in turn for each slot. Every test
// starts from a fresh home with new fakes, so tests may reuse story ids, and each builds its own
// WidgetTestHost. Tasks that stop at a dialog are started with fireAndForget and the dialog is
// then driven by hand; tasks whose dialogs have a preset answer go through runTask, which returns
// when they are done.
class TestStoryTabPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QrScanPage::registerOpener();
        ScreenShots::setUp(QColor(0x6750A4));
    }
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        // The clock counts microseconds: 1718000000000000 is 1718000000000 in milliseconds, the
        // number expected in the export's file name and as the id of the story made in
        // creationPage.
        TestKit::clock().setMicros(1718000000000000LL);
        // The log is static and would otherwise carry lines from one test into the next.
        ThinkingLog::clear();
        // Three roles in a fixed order, Ava, Ben, Cai. creationPage picks them by index, so
        // changing the order here changes the names it expects.
        StorySettings::setRoleLibraryReaderForTests([]() -> QCoro::Task<Json> {
            co_return Json::array({libraryRole("r1", "Ava"), libraryRole("r2", "Ben"), libraryRole("r3", "Cai")});
        });
    }
    // Runs after a failed test too. The replacements sit in static hooks that outlive a test's
    // objects, so they are taken back here and not at the end of the tests that set them.
    void cleanup() {
        StorySettings::setRoleLibraryReaderForTests({});
        ShareUtils::replaceBackend(nullptr);
        QrScanPage::replaceScanner({});
        StoryExport::setCleanupDelayMsForTests(-1);
    }

    void exportThroughTheShareAction() {
        WidgetTestHost host;
        QVERIFY(WidgetTestHost::language("en"));
        // Ownership moves to ShareUtils; the raw pointer is kept to set the answer and read the
        // records, and holds only until cleanup replaces the backend.
        auto owned = std::make_unique<RecordingShare>();
        RecordingShare *share = owned.get();
        ShareUtils::replaceBackend(std::move(owned));
        // A short delay, so the wait for the file's removal at the end of each round is over
        // quickly.
        StoryExport::setCleanupDelayMsForTests(100);
        Json doc = StoryTest::document(2, 1);
        // The characters / : and ? are each replaced by _ in the file name but stay in the subject
        // and text: a/b:c? becomes a_b_c_, then comes a separating _ and the time, giving
        // a_b_c__1718000000000.json.
        doc["meta"]["name"] = "a/b:c?";
        const StoryEntry entry = StoryTest::storeStory("5", doc);
        const struct {
            ShareResultStatus status;
            const char *toast;
        } cases[] = {{ShareResultStatus::success, "Story export success"},
                     {ShareResultStatus::dismissed, "Story export canceled"},
                     {ShareResultStatus::unavailable, "Story export failed"}};
        // Each way the share can end has its own message, but the file, subject and text handed
        // over must be the same in all three.
        for (const auto &c : cases) {
            share->answer = c.status;
            TestKit::runTask(StoryShareAction::exportStory(entry));
            QCOMPARE(WidgetTestHost::toast(), QString(c.toast));
            QCOMPARE(share->items.size(), 1);
            const QString path = share->items.first().path;
            QCOMPARE(path, DataRoot::temporaryRoot() + "/a_b_c__1718000000000.json");
            QVERIFY(share->revealedFirst);
            QCOMPARE(share->subject, QString("Story export - a/b:c?"));
            QCOMPARE(share->text, QString("Story a/b:c? JSON data file"));
            // The clock stands still, so every round uses the same path. Waiting for the removal
            // keeps a late clean-up of this round from deleting the next round's file. It also
            // shows that the file goes away after a cancelled or failed share.
            QVERIFY(TestKit::waitFor([&] { return !QFile::exists(path); }));
        }
        // An entry whose document is an empty object has nothing to export and gets a message of
        // its own.
        TestKit::runTask(StoryShareAction::exportStory(std::make_shared<Json>(Json{{"id", "x"}, {"content", "{}"}})));
        QCOMPARE(WidgetTestHost::toast(), QString("No story data to export"));
    }

    void scanCard() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.on("GET", "/s.json", TestKit::Response::json(R"({"id":"601","title":"Scanned"})"));
        WidgetTestHost host;
        StoryPage *page = openTab(host, "en");
        QVERIFY(page);
        // Nothing scanned: nothing said.
        QrScanPage::replaceScanner([](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        // Answer 2 leads to the scanner, as answer 1 leads to the file picker in
        // fileImportAndDuplicate. It is set before the call, because showAddMenu asks for it while
        // runTask is still waiting, and set again for the second call.
        DialogAwait::setNextAnswer("StoryAddMenu", 2);
        TestKit::runTask(page->listPage()->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString());
        const QString address = server.url("/s.json").toString();
        // The address is captured by value, so the scanner does not depend on the local variable.
        QrScanPage::replaceScanner([address](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return address; });
        DialogAwait::setNextAnswer("StoryAddMenu", 2);
        TestKit::runTask(page->listPage()->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString("Story imported success"));
        QCOMPARE(shownTitles(page->listPage()), QStringList{"Scanned"});
    }

    void settingsPageWaitsForTheCast() {
        // Shared by the test and the reader below. While it is true the reader sleeps in steps of
        // 5 ms, giving the event loop time in between, so the page can be examined with its cast
        // still unread.
        auto hold = std::make_shared<bool>(true);
        StorySettings::setRoleLibraryReaderForTests([hold]() -> QCoro::Task<Json> {
            while (*hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return Json::array({libraryRole("r1", "Ava")});
        });
        const StoryEntry entry = StoryTest::storeStory("78", StoryTest::document(1));
        // The file's bytes before the page opens; the comparison at the end covers both the failed
        // save and the restart.
        const QByteArray before = StoryTest::fileText("78");
        WidgetTestHost host;
        QVERIFY(WidgetTestHost::language("en"));
        StoryInfoPage::Request request;
        request.entry = entry;
        bool restarted = false;
        request.restart = [&] { restarted = true; };
        host.nav->push(new QWidget, "/"); // the reader under the page
        StoryInfoPage *page = StoryInfoPage::open(host.nav, std::move(request));
        QAbstractButton *save = nullptr;
        // The assignment inside the condition keeps the button for later once it exists; until
        // then findChild gives null and the wait goes on.
        QVERIFY(TestKit::waitFor([&] { return (save = page->findChild<QAbstractButton *>("SaveButton")) != nullptr; }));
        // Saving has to stay impossible until the role library has answered; the same button is
        // expected to be enabled once hold is released.
        QVERIFY(!save->isEnabled());
        *hold = false;
        QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
        QVERIFY(TestKit::waitFor([&] { return save->isEnabled(); }));

        // Links: only web and mail addresses open.
        auto *link = page->findChild<QLineEdit *>("StoryLinkField");
        for (const char *bad : {"file:///etc/passwd", "javascript:x", "not a uri"}) {
            // Each round expects the same message, so the old one is cleared; otherwise the first
            // refusal would satisfy the later checks.
            ToastUtils::clearSnackBars();
            link->setText(bad);
            page->openLink();
            QCOMPARE(WidgetTestHost::toast(), QString("Cannot open link"));
        }
        // Emptied so that the count of 1 below belongs to the https link alone.
        TestKit::urlLauncher().opened.clear();
        link->setText("https://h/x");
        page->openLink();
        QCOMPARE(TestKit::urlLauncher().opened.size(), 1);

        // A failed save leaves the entry and keeps the page.
        const Json held = *entry;
        {
            // The inner block limits the read-only folder to this one save.
            TestKit::ReadOnlyFolder ro(DataRoot::documentsRoot() + "/stories");
            TestKit::runTask(page->saveAllSettings());
        }
        // Only the start is compared; the rest of the message carries the cause of the failure.
        QVERIFY(WidgetTestHost::toast().startsWith("Story settings save failed: "));
        QCOMPARE(js(*entry), js(held));
        QCOMPARE(host.nav->currentPage(), page);

        // Restart: the callback runs, the page closes, nothing is saved.
        QPointer<StoryInfoPage> alive(page);
        page->restartStory();
        QVERIFY(restarted);
        QVERIFY(TestKit::waitFor([&] { return host.nav->currentPage() != alive.data(); }));
        QCOMPARE(StoryTest::fileText("78"), before);
    }

    void listOrderSearchAndShots() {
        store("20", "Romance", "Two people meet on a train and talk through the night about what they left behind.");
        // Holds "rom" in the description but not in the title, so the search below shows that
        // descriptions are not searched.
        store("300", "Drama", "rom in the description only", 3);
        store("1718000000000_0042", "Mystery", "A locked room.", 1);
        // A story with an empty title is still listed, as the last of the four.
        store("word", "", "No title here.");
        for (const char *language : {"en", "zh"}) {
            WidgetTestHost host;
            StoryPage *page = openTab(host, language);
            QVERIFY(page);
            StoryListPage *list = page->listPage();
            // Whole-number ids come first, the greater one ahead: 300 (Drama), then 20 (Romance).
            // The ids that are not plain numbers, 1718000000000_0042 (Mystery) and word, follow.
            QCOMPARE(shownTitles(list), (QStringList{"Drama", "Romance", "Mystery", ""}));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("story_list_%1").arg(language), 300, 8));
            list->showSearch();
            auto *field = list->findChild<QLineEdit *>("StorySearchField");
            QVERIFY(field);
            // Blanks around the text and upper case must not matter: " ROM " finds Romance.
            field->setText(" ROM ");
            QVERIFY(TestKit::waitFor([&] { return shownTitles(list) == QStringList{"Romance"}; }));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("story_list_search_%1").arg(language), 200, 8));
            // Blanks alone count as no search, so all four stories come back.
            field->setText("   ");
            QVERIFY(TestKit::waitFor([&] { return shownTitles(list).size() == 4; }));
            field->setText("nothing like it");
            // Waits for the label in both languages; its wording is compared only in English.
            QVERIFY(TestKit::waitFor([&] { return labelText(list, "StoryEmptyLabel").size() > 0; }));
            if (QLatin1String(language) == QLatin1String("en"))
                QCOMPARE(labelText(list, "StoryEmptyLabel"), QString("No matching story"));
        }
    }

    void emptyListShot() {
        for (const char *language : {"en", "zh"}) {
            WidgetTestHost host;
            StoryPage *page = openTab(host, language);
            QVERIFY(page);
            // The fresh home has no stories, so this is the text for an empty library, not the one
            // for a search without a match.
            QCOMPARE(labelText(page, "StoryEmptyLabel"), QLatin1String(language) == QLatin1String("en")
                                                             ? QString("Click top right + to add story")
                                                             : QString("点击右上角 + 号添加故事"));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("story_list_empty_%1").arg(language), 150, 3));
        }
    }

    void deleteAfterTheWord() {
        store("1", "Romance", "r");
        store("2", "Drama", "d");
        WidgetTestHost host;
        StoryPage *page = openTab(host, "en");
        QVERIFY(page);
        StoryListPage *list = page->listPage();
        list->showSearch();
        // The deletion starts from a filtered list; Drama, the one row left, is the story with id
        // 2.
        list->findChild<QLineEdit *>("StorySearchField")->setText("dra");
        QVERIFY(TestKit::waitFor([&] { return shownTitles(list) == QStringList{"Drama"}; }));

        std::optional<bool> deleted;
        std::exception_ptr error;
        bool done = false;
        // The dialog is to be typed into, so the task must run beside the test. captureResult
        // fills deleted, error and done through references, so these locals have to live until
        // done is true. The dialog is looked up right after this call without a wait, which means
        // the task has to reach it before its first real pause.
        fireAndForget(TestKit::detail::captureResult(list->confirmAndDelete("2"), deleted, error, done));
        auto *dialog = WidgetTestHost::dialog("StoryDeleteDialog");
        QVERIFY(dialog);
        QVERIFY(ScreenShots::shoot(dialog, "story_delete_dialog_en", 150, 4));
        // Case counts: both spellings are refused and the dialog stays open for another try. The
        // word accepted further down is " delete ", so blanks around it are allowed.
        for (const char *wrong : {"Delete", "DELETE"}) {
            QVERIFY(WidgetTestHost::typeWord("StoryDeleteDialog", wrong));
            QVERIFY(TestKit::flushEvents());
            QVERIFY2(WidgetTestHost::dialogOpen("StoryDeleteDialog"), wrong);
            QCOMPARE(WidgetTestHost::toast(), QString("Incorrect confirmation word"));
        }
        QVERIFY(WidgetTestHost::typeWord("StoryDeleteDialog", " delete "));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The first half checks that the task gave a result at all, the second that the result was
        // true.
        QVERIFY(deleted && *deleted);
        QVERIFY(!QFile::exists(StoryTest::storyPath("2")));
        QVERIFY(QFile::exists(StoryTest::storyPath("1")));
        QCOMPARE(WidgetTestHost::toast(), QString("Story deleted success"));

        // An id gone meanwhile.
        QFile::remove(StoryTest::storyPath("1"));
        // A preset answer replaces the typing here, since only the step after the confirmation
        // matters. No story 9 was stored, so the deletion ends in the not-found message.
        DialogAwait::setNextAnswer("StoryDeleteDialog", QDialog::Accepted);
        std::optional<bool> again;
        // Reset before the second task starts; left at true, the next wait would end at once.
        done = false;
        fireAndForget(TestKit::detail::captureResult(list->confirmAndDelete("9"), again, error, done));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(WidgetTestHost::toast(), QString("Delete story failed: not found"));
    }

    void addPageShots() {
        for (const char *language : {"en", "zh"}) {
            WidgetTestHost host;
            StoryPage *page = openTab(host, language);
            QVERIFY(page);
            // Without a preset answer the menu stays open and the task waits on it, so runTask
            // would not return.
            fireAndForget(page->listPage()->showAddMenu());
            auto *menu = WidgetTestHost::dialog("StoryAddMenu");
            QVERIFY(menu);
            QVERIFY(menu->findChild<QWidget *>("StoryAddMenu_import"));
            QVERIFY(menu->findChild<QWidget *>("StoryAddMenu_scan_qr"));
            QVERIFY(menu->findChild<QWidget *>("StoryAddMenu_create"));
            QVERIFY(ScreenShots::shoot(menu, QStringLiteral("story_add_page_%1").arg(language), 150, 4));
            // Lets the waiting showAddMenu task end while the page and the host still exist; both
            // are destroyed at the end of the round.
            menu->reject();
            QVERIFY(TestKit::flushEvents());
        }
    }

    void fileImportAndDuplicate() {
        WidgetTestHost host;
        StoryPage *page = openTab(host, "en");
        QVERIFY(page);
        StoryListPage *list = page->listPage();
        const QString file = DataRoot::documentsRoot() + "/in.json";
        // The id is a number in the file but names the stored story as the text "42". The title
        // shown comes from meta.name.
        QVERIFY(writeFile(file, R"({"meta":{"id":42,"name":"Imported"},"last_read_index":2})"));
        // Picked through the add page.
        DialogAwait::setNextAnswer("StoryAddMenu", 1);
        // The fake picker takes its answers from this list, so one is added for each import that
        // should get a file.
        TestKit::filePicker().openAnswers << QStringList{file};
        TestKit::runTask(list->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString("Story imported success"));
        QCOMPARE(shownTitles(list), QStringList{"Imported"});

        // The same id again: the question, shot in both languages, then cancelled.
        for (const char *language : {"en", "zh"}) {
            QVERIFY(WidgetTestHost::language(language));
            TestKit::filePicker().openAnswers << QStringList{file};
            bool done = false;
            std::exception_ptr error;
            // The page is passed as a parameter and not captured: parameters are copied into the
            // coroutine's frame, while captures live in the temporary lambda, which is gone after
            // this statement although the task still waits at the dialog.
            fireAndForget(TestKit::detail::captureDone(
                [](QPointer<StoryListPage> p) -> QCoro::Task<> {
                    DialogAwait::setNextAnswer("StoryAddMenu", 1);
                    co_await p->showAddMenu();
                }(list),
                error, done));
            auto *dialog = WidgetTestHost::dialog("StoryDuplicateDialog");
            QVERIFY(dialog);
            QVERIFY(ScreenShots::shoot(dialog, QStringLiteral("story_duplicate_dialog_%1").arg(language), 150, 4));
            dialog->reject(); // Esc and Cancel: nothing written
            // The round ends only when the task is over; it writes to done and error, which belong
            // to this round.
            QVERIFY(TestKit::waitFor([&] { return done; }));
        }
        QVERIFY(WidgetTestHost::language("en"));
        // Still the one file of the first import, so neither cancelled question added a second
        // copy.
        QCOMPARE(QDir(DataRoot::documentsRoot() + "/stories").entryList(QDir::Files).size(), 1);

        // Overwrite keeps the stored reading position (2 at first import; the file now says 5).
        QVERIFY(writeFile(file, R"({"meta":{"id":42,"name":"Imported again"},"last_read_index":5})"));
        DialogAwait::setNextAnswer("StoryAddMenu", 1);
        // Both answers are set before the one call that meets both dialogs; each is matched by the
        // dialog's name.
        DialogAwait::setNextAnswer("StoryDuplicateDialog", StoryDuplicateDialog::kOverwrite);
        TestKit::filePicker().openAnswers << QStringList{file};
        TestKit::runTask(list->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString("Story overwritten updated"));
        // The stored 2 wins over the file's 5, while the title below is the new one: the overwrite
        // takes the new document but carries the old position over.
        QCOMPARE(js(StoryTest::fileDocument("42").at("last_read_index")), js(Json(2)));
        QCOMPARE(shownTitles(list), QStringList{"Imported again"});

        // A broken file; a cancelled picker says nothing.
        QVERIFY(writeFile(file, "[1]"));
        DialogAwait::setNextAnswer("StoryAddMenu", 1);
        TestKit::filePicker().openAnswers << QStringList{file};
        TestKit::runTask(list->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString("Process JSON file error: the story is not a JSON object"));
        // Clears the error just shown, so the empty text below proves that the cancelled picker
        // said nothing. No file is queued this time, and that is what makes the picker answer as
        // cancelled.
        ToastUtils::clearSnackBars();
        DialogAwait::setNextAnswer("StoryAddMenu", 1);
        TestKit::runTask(list->showAddMenu());
        QCOMPARE(WidgetTestHost::toast(), QString());
    }

    void addressesBeforeTheFirstLoad() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.on("GET", "/a.json", TestKit::Response::json(R"({"id":"501","title":"From hub"})"));
        server.on("GET", "/404", TestKit::Response::withStatus(404));
        // Enough stories that the first load reads them on the thread pool; the pool is held
        // until the addresses have arrived, so the load is certainly still running then.
        for (const char *id : {"1", "2", "3", "4", "5"}) store(id, id, "");
        // Closed after the stories are stored and before the page exists, so the page's first load
        // is what the held pool stops.
        TestKit::PoolGate gate;
        WidgetTestHost host;
        QVERIFY(WidgetTestHost::language("en"));
        auto *page = new StoryPage;
        host.nav->push(page, "/stories");
        // Proves the situation under test: if the load were already over, the rest would pass
        // without trying an early address.
        QVERIFY(!page->listPage()->library()->isLoaded());
        page->importFromUrls({server.url("/a.json").toString()});
        // Only now can the load finish, and the address handed over before it has to be imported
        // afterwards without a second request.
        gate.open();
        QVERIFY(TestKit::waitFor([] { return WidgetTestHost::toast() == "All stories imported"; }));
        QVERIFY(QFile::exists(StoryTest::storyPath("501")));
        // 501 is greater than the ids 1 to 5, so the new story leads the list. value(0) gives an
        // empty string for an empty list where first() would assert.
        QCOMPARE(shownTitles(page->listPage()).value(0), QString("From hub"));

        // A failure keeps its message; the next address still runs.
        ToastUtils::clearSnackBars();
        const QString bad = server.url("/404").toString();
        server.on("GET", "/b.json", TestKit::Response::json(R"({"id":"502"})"));
        // One address answers 404, one has the ftp scheme and the last is good. The file for 502
        // can appear only if neither failure stopped the run.
        page->importFromUrls({bad, "ftp://127.0.0.1/s.json", server.url("/b.json").toString()});
        QVERIFY(TestKit::waitFor([] { return QFile::exists(StoryTest::storyPath("502")); }));
        QVERIFY(TestKit::flushEvents());
        // Not a condition wait: an import with failures must not end as if all were imported.
        QTest::qWait(100);
        QVERIFY(WidgetTestHost::toast() != "All stories imported");
    }

    void creationPage() {
        // One host serves both languages, so the page opened in the English round has to be popped
        // before the next round.
        WidgetTestHost host;
        for (const char *language : {"en", "zh"}) {
            QVERIFY(WidgetTestHost::language(language));
            // The callback holds a reference to this local, so it may run only within its round.
            bool created = false;
            StoryCreationPage *page = StoryCreationPage::open(host.nav, [&] { created = true; });
            QVERIFY(page);
            QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
            page->findChild<QLineEdit *>("StoryTitleField")->setText(" Tale ");
            page->findChild<QPlainTextEdit *>("StoryDescriptionField")->setPlainText(" d ");
            fireAndForget(page->showRolePicker());
            auto *picker = WidgetTestHost::dialog("StoryRolePicker");
            QVERIFY(picker);
            // Picked as Ben, Ava, Cai, out of the library's order on purpose for the checks below:
            // the order of the clicks becomes the order of the roles, and the first pick becomes
            // the main role.
            for (int i : {1, 0, 2}) QVERIFY(WidgetTestHost::click(picker, QStringLiteral("StoryRolePick_%1").arg(i)));
            QVERIFY(ScreenShots::shoot(picker, QStringLiteral("story_role_picker_%1").arg(language), 150, 6));
            QVERIFY(WidgetTestHost::click(picker, "StoryRolePickerConfirm"));
            QVERIFY(TestKit::flushEvents());
            QCOMPARE(page->selection().size(), size_t(3));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("story_creation_%1").arg(language), 200, 6));
            if (QLatin1String(language) == QLatin1String("zh")) {
                TestKit::runTask(page->createStory());
                QVERIFY(created);
                // The new id is the fixed clock in milliseconds, so the stored file can be found
                // by a known name.
                const Json doc = StoryTest::fileDocument("1718000000000");
                // No author was entered anywhere in this test, and the document gets this
                // fallback.
                QCOMPARE(js(doc.at("meta").at("author")), js(Json("Unknown")));
                QCOMPARE(js(doc.at("roles")[0].at("name")), js(Json("Ben")));
                QCOMPARE(js(doc.at("roles")[0].at("ismain")), js(Json(true)));
                QCOMPARE(js(doc.at("roles")[1].at("ismain")), js(Json(false)));
            } else {
                // This round leaves without creating, so only the pages' look is tested and no
                // story is stored.
                host.nav->pop();
                QVERIFY(TestKit::flushEvents());
            }
        }
    }

    void creationChecksTheForm() {
        WidgetTestHost host;
        QVERIFY(WidgetTestHost::language("en"));
        StoryCreationPage *page = StoryCreationPage::open(host.nav, [] {});
        QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
        // The form is checked in the order title, description, roles, and stops at the first gap.
        // Each step below fills one field and tries again to reach the next check.
        TestKit::runTask(page->createStory());
        QCOMPARE(labelText(page, "StoryTitleError"), QString("Please enter story title"));
        // A missing title is reported beside its field only; the missing role further down is the
        // case that uses a toast.
        QCOMPARE(WidgetTestHost::toast(), QString());
        page->findChild<QLineEdit *>("StoryTitleField")->setText("T");
        TestKit::runTask(page->createStory());
        QCOMPARE(labelText(page, "StoryDescriptionError"), QString("Story description cannot be empty"));
        page->findChild<QPlainTextEdit *>("StoryDescriptionField")->setPlainText("d");
        TestKit::runTask(page->createStory());
        QCOMPARE(WidgetTestHost::toast(), QString("Please select at least one Role"));
        // None of the three refused attempts may leave a file. A stories folder that does not
        // exist also gives an empty list here.
        QVERIFY(QDir(DataRoot::documentsRoot() + "/stories").entryList(QDir::Files).isEmpty());
    }

    void emptyRoleLibrary() {
        // Replaces the reader from init and has to come before the page opens, since the page
        // reads the library while loading.
        StorySettings::setRoleLibraryReaderForTests([]() -> QCoro::Task<Json> { co_return Json::array(); });
        WidgetTestHost host;
        QVERIFY(WidgetTestHost::language("en"));
        StoryCreationPage *page = StoryCreationPage::open(host.nav, [] {});
        QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
        // With no roles the picker still opens and shows the hint inside the dialog.
        fireAndForget(page->showRolePicker());
        auto *picker = WidgetTestHost::dialog("StoryRolePicker");
        QVERIFY(picker);
        QCOMPARE(labelText(picker, "StoryRolePickerEmpty"), QString("No roles yet, please create a role first"));
        // Closes the dialog that the pending task is waiting on.
        picker->reject();
    }

    void settingsPage() {
        StoryTest::setApiConfigs(Json::array({StoryTest::apiConfig("c1"), StoryTest::apiConfig("c2")}));
        Json doc = StoryTest::document(3, 1);
        doc["roles"][0]["base64"] = picture(QColor("#e57373"));
        // A value chosen for this test, so that finding 120 in the page's config and in its label
        // shows it was read from the document.
        doc["contextCount"] = 120;
        // Stored once for both rounds. The English round renames it, so the second round opens the
        // renamed story, while request.meta still comes from the unchanged doc.
        const StoryEntry entry = StoryTest::storeStory("77", doc);
        for (const char *language : {"en", "zh"}) {
            WidgetTestHost host;
            QVERIFY(WidgetTestHost::language(language));
            Json saved;
            StoryInfoPage::Request request;
            request.meta = doc.at("meta");
            request.entry = entry;
            // Keeps the copy handed to the callback, so it can be compared apart from what is in
            // the file.
            request.saved = [&saved](const Json &copy) { saved = copy; };
            StoryInfoPage *page = StoryInfoPage::open(host.nav, std::move(request));
            QVERIFY(page);
            QVERIFY(TestKit::waitFor([&] { return page->isLoaded(); }));
            QCOMPARE(page->config().contextCount, 120);
            QVERIFY(page->findChild<QWidget *>("StoryCastMainBadge"));
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("story_settings_%1").arg(language), 250, 8));
            if (QLatin1String(language) == QLatin1String("en")) {
                QCOMPARE(labelText(page, "StoryContextValue"), QString("120条"));
                page->findChild<QLineEdit *>("StoryNameField")->setText(" Renamed ");
                TestKit::runTask(page->saveAllSettings());
                QCOMPARE(WidgetTestHost::toast(), QString("Story settings saved"));
                // The name is kept exactly as typed, blanks included, both in the callback's copy
                // as title and in the file as meta.name. That differs from the search field and
                // the delete word, which ignore blanks.
                QCOMPARE(js(saved.at("title")), js(Json(" Renamed ")));
                QCOMPARE(js(StoryTest::fileDocument("77").at("meta").at("name")), js(Json(" Renamed ")));
                // Saving the settings must leave the story's talks as they were.
                QCOMPARE(js(StoryTest::fileDocument("77").at("talks")), js(doc.at("talks")));
            }
        }
    }

    void thinkingLogDialog() {
        for (const char *language : {"en", "zh"}) {
            WidgetTestHost host;
            QVERIFY(WidgetTestHost::language(language));
            // Each round starts at zero logs, whatever the round before left behind.
            ThinkingLog::clear();
            auto *dialog = StoryThinkingLogDialog::openFor(host.window.get());
            QVERIFY(dialog);
            QCOMPARE(labelText(dialog, "StoryThinkingLogCount"),
                     QLatin1String(language) == QLatin1String("en") ? QString("0 logs") : QString("0 条日志"));
            QVERIFY(!labelText(dialog, "StoryThinkingLogEmpty").isEmpty());
            if (QLatin1String(language) == QLatin1String("en")) {
                // simplified() turns line breaks and runs of blanks into single spaces, so the
                // check does not depend on how the label is broken into lines.
                QCOMPARE(labelText(dialog, "StoryThinkingLogEmpty").simplified(),
                         QString("No thinking log record, please generate story content or rewrite story first"));
                // With nothing logged, copying only gives a message.
                dialog->copyAll();
                QCOMPARE(WidgetTestHost::toast(), QString("No thinking logs to copy"));
            }
            ThinkingLog::log("first line");
            ThinkingLog::log("second line");
            // The lines were logged while the dialog was already open; the redraw brings them in
            // before the screenshot.
            dialog->redraw();
            // Removes the message from the empty copy, so the later check sees only what the
            // second copyAll says.
            ToastUtils::clearSnackBars();
            QVERIFY(ScreenShots::shoot(dialog, QStringLiteral("story_thinking_log_%1").arg(language), 150, 4));
            if (QLatin1String(language) == QLatin1String("en")) {
                dialog->copyAll();
                // The expected text is taken from logs() itself, so it holds even if an entry
                // carries more than the message. The contains() check then shows that the message
                // is really in there.
                QCOMPARE(TestKit::clipboard().text(), ThinkingLog::logs().join("\n"));
                QVERIFY(TestKit::clipboard().text().contains("first line"));
                QCOMPARE(WidgetTestHost::toast(), QString("All thinking logs copied"));
                // clearAll asks first, so the answer has to be ready before the task runs.
                DialogAwait::setNextAnswer("StoryThinkingLogClearDialog", QDialog::Accepted);
                TestKit::runTask(dialog->clearAll());
                QCOMPARE(WidgetTestHost::toast(), QString("Thinking log cleared"));
                // No redraw is called here: clearAll has to bring the count up to date itself.
                QCOMPARE(labelText(dialog, "StoryThinkingLogCount"), QString("0 logs"));
            }
            dialog->close();
            // Lets the closing finish while the host's window, which the dialog was opened for, is
            // still there.
            QVERIFY(TestKit::flushEvents());
        }
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this .cpp and not in a
// header; without it the class's meta-object would be missing at link time.
KOVRA_TEST_MAIN(TestStoryTabPage)
#include "tst_story_tab_page.moc"
