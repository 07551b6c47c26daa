// The recycle bin page: its listing (order, fallbacks, empty states), restores of conversations
// and roles with every answer to an id conflict, and the failures that must keep the entry in
// the bin; permanent deletion and emptying.

#include "Fakes.h"
#include "ReadOnlyFolder.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/settings/recycle_bin/RecycleBinPage.h"
#include "platform/Preferences.h"
#include "services/recycle_bin/RecycleBinListing.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/layout/ElidedText.h"

#include <QSignalSpy>

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QToolButton>

using namespace WidgetTest;

namespace {

// Drives RecycleBinPage inside a test window against real JSON files in a bin folder and a real
// store. A test writes its entries first, lets open() push the page and wait for its first load,
// then queues the dialog answers and calls the page's action. The outcome is read from the toast,
// the bin folder, the page's lists and, for restores, the store, and a signal spy made after
// open() tells when the page has reloaded. Home, language, clock and window are set up anew before
// a test, and the clock's time is what new ids and deletion times are compared with.
const QDateTime kNow(QDate(2025, 3, 5), QTime(16, 0));

QString binDir() { return RecycleBinService::instance().folder(); }

QString writeBin(const QString &name, const QByteArray &body) {
    // A fresh home need not have the bin folder yet, so it is made on demand. A file that cannot
    // be opened yields an empty path. The local QFile closes on return, so the bytes are on disk
    // before the caller opens the page or changes the file's time.
    QDir().mkpath(binDir());
    const QString path = binDir() + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(body);
    return path;
}

// Serialises the record and hands the bytes to the overload above, which takes content of whatever
// kind; listing() uses that one directly to plant a file that is not JSON.
QString writeBin(const QString &name, const Json &record) { return writeBin(name, dumpJson(record).toUtf8()); }

// Message texts are numbered from the title: "Binned chat" with 2 messages gives "Binned chat 0"
// and "Binned chat 1". Zero messages still leaves an empty array under the key. Tests give two
// chats with the same id different counts, so the count alone tells whose messages survived.
Json chatRecord(const std::string &id, const std::string &title, int messages) {
    Json c = Json::object();
    c["id"] = id;
    c["title"] = title;
    c["messages"] = Json::array();
    for (int i = 0; i < messages; ++i)
        c["messages"].push_back(Json{{"role", "user"}, {"content", title + " " + std::to_string(i)}});
    return c;
}

// Works on its own copy, so the record passed in stays without the bin's two extra keys. The
// default time lies two hours before kNow, which lets a test place another entry between the two.
Json binned(Json record, const char *type, const std::string &deletedAt = "2025-03-05T14:00:00.000") {
    record["deleted_at"] = deletedAt;
    record["type"] = type;
    return record;
}

// Lists files only, so a subfolder in the bin does not count, and sorts by name so that the result
// can be compared with a literal list.
QStringList binFiles() { return QDir(binDir()).entryList(QDir::Files, QDir::Name); }

// An unreadable file and an empty one both give an empty string, so a before and after comparison
// means something only when the first reading had content.
QString fileText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Collects the titles of the cards a user could see now. Cards on the tab that is not current are
// not visible, so a caller must switch to the list's tab first or it gets an empty list.
QStringList cardTitles(QWidget *list) {
    QStringList titles;
    for (auto *label : list->findChildren<QLabel *>(QStringLiteral("RecycleBinCardTitle"))) {
        if (!label->isVisible()) continue;
        // The label may show a shortened title, so the full text is taken from the eliding label;
        // a plain label falls back to its tooltip.
        auto *title = dynamic_cast<ElidedText<QLabel> *>(label);
        titles << (title ? title->fullText() : label->toolTip());
    }
    return titles;
}

// What is wrong with a card's text as its row shows it: "" when the description shows one or
// two whole lines of its font, every line it asks for, inside its card, and the title's shown
// text fits its width (cut with "…" and whole in its tooltip when it must be).
QString cardFitProblem(QWidget *card) {
    auto *text = card->findChild<QWidget *>(QStringLiteral("RecycleBinCardSubtitle"));
    if (!text) return QStringLiteral("no description");
    const int line = text->fontMetrics().lineSpacing(), height = text->height();
    // With a line spacing of 16 px, 16 and 32 pass, 40 fails on the remainder of 8, and 48 fails
    // as three lines. A height of 0 leaves no remainder, so the test for fewer than one line is
    // what catches it.
    if (height % line != 0 || height / line < 1 || height / line > 2)
        return QStringLiteral("the description is %1 px high: not one or two whole lines of %2 px").arg(height).arg(line);
    // Catches text laid out for more lines than the label was given. A widget whose height does
    // not depend on its width answers -1 here and passes.
    if (const int asks = text->heightForWidth(text->width()); asks > height)
        return QStringLiteral("the description asks %1 px at its width and has %2").arg(asks).arg(height);
    // The label's own position is relative to its direct parent, which may be a layout container
    // inside the card, so its corner is mapped to the card before the two rectangles are compared.
    const QRect at(text->mapTo(card, QPoint()), text->size());
    if (!card->rect().contains(at))
        return QStringLiteral("the description (%1, %2 %3 x %4) leaves its card of %5 x %6")
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height())
            .arg(card->width())
            .arg(card->height());
    auto *title = card->findChild<QLabel *>(QStringLiteral("RecycleBinCardTitle"));
    if (!title) return QStringLiteral("no title");
    // Measures the text as shown, after any cut, against the space inside the label's margins and
    // frame. Whether the cut itself is right is left to lineFitProblem, which also gets the full
    // text and the tooltip.
    if (title->fontMetrics().horizontalAdvance(title->text()) > title->contentsRect().width())
        return QStringLiteral("the title \"%1\" is %2 px wide in %3 px")
            .arg(title->text())
            .arg(title->fontMetrics().horizontalAdvance(title->text()))
            .arg(title->contentsRect().width());
    auto *elided = dynamic_cast<ElidedText<QLabel> *>(title);
    if (!elided) return QStringLiteral("the title is not a one-line text that ends in \"…\"");
    return lineFitProblem(title, title->text(), elided->fullText(), title->toolTip());
}

// Gives strings without their quotes and dumps other values, so a missing title reads "null" and
// fails a comparison with a readable message, where get<std::string>() would throw.
QString text(const Json &j) { return j.is_string() ? toQString(j.get<std::string>()) : toQString(j.dump()); }

// The id a "keep both" restore is expected to give the restored record. It matches only while the
// test clock still shows the time at which the restore ran.
QString nowId() { return QString::number(Clock::nowMillis()); }

} // namespace

// Qt Test runs the private slots as tests and feeds a test from the slot of the same name ending
// in _data. init() and cleanup() run around each data row too, so rows share no files, window or
// settings of the page.
class TestRecycleBinPage : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;

    // Returns null when the first load does not end in time. QVERIFY can only leave a void
    // function, so callers check the result themselves. Entries that the first listing must
    // contain have to be written before this call.
    RecycleBinPage *open() {
        auto *page = new RecycleBinPage;
        m_host->nav->push(page, QStringLiteral("/settings/recycle_bin"));
        if (!TestKit::waitFor([page] { return !page->isLoading(); })) return nullptr;
        return page;
    }
    // Only the last field, the file path, is filled in. An action given this entry has to find the
    // record through its file, not through a title or time already listed.
    static RecycleBinEntry entryOf(const QString &path) { return RecycleBinEntry{{}, {}, {}, path}; }
    // Waits until the page reloaded after an action (its lists differ from `before`).
    static bool reloaded(RecycleBinPage *page, QSignalSpy &spy, int count = 1) {
        // The count is the total since the spy was made, not since the last action, so a second
        // action in one test passes 2. Make the spy after open(), or the first load may be
        // counted, and before the action, or its signal may be missed.
        return TestKit::waitFor([&] { return spy.count() >= count; }) && !page->isLoading();
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // The home is replaced before the window is built, so that the page starts from an empty
        // bin and store. The language is set back to English because a previous row may have left
        // it at Chinese, and most expected texts are English.
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setLocal(kNow);
        m_host = std::make_unique<WidgetTestHost>();
    }
    // Destroys the window while its home still exists. Left to the assignment in init(), the old
    // window would live on until the new home was in place and the new host built.
    void cleanup() { m_host.reset(); }

    void listing_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("deletedAt");
        QTest::newRow("en") << "en"
                            << "Deleted at: ";
        QTest::newRow("zh") << "zh"
                            << "删除时间: ";
    }
    void listing() {
        QFETCH(QString, language);
        QFETCH(QString, deletedAt);
        QVERIFY(TestKit::switchLanguage(language));
        Json c1 = binned(chatRecord("c1", "Chat one", 2), "conversation");
        c1["last_message"] = "hello there";
        writeBin(QStringLiteral("c1_1741180000000.json"), c1);
        // Built without binned(), which would add the deletion time this entry must lack. It also
        // has no title and an empty last message, so one record exercises three fallbacks.
        Json c2 = chatRecord("c2", "", 0);
        c2.erase("title");
        c2["last_message"] = "";
        c2["type"] = "conversation";
        const QString c2Path = writeBin(QStringLiteral("c2_1741180000001.json"), c2);
        // Without `deleted_at` the file's time counts: newer than c1's.
        QFile c2File(c2Path);
        // QFile sets a file's time only while the file is open. ReadWrite keeps the content,
        // whereas WriteOnly alone would truncate the record to nothing.
        QVERIFY(c2File.open(QIODevice::ReadWrite));
        QVERIFY(c2File.setFileTime(QDateTime(QDate(2025, 3, 5), QTime(15, 0)), QFileDevice::FileModificationTime));
        c2File.close();
        // The role has a description but no name, so its card must show the placeholder name. The
        // unparsable file beside it must be passed over: the counts below stay at two
        // conversations and one role.
        writeBin(QStringLiteral("role_r1_1741180000002.json"), binned(Json{{"id", "r1"}, {"desp", "a role"}}, "role"));
        writeBin(QStringLiteral("broken_1741180000003.json"), QByteArray("not json"));

        RecycleBinPage *page = open();
        QVERIFY(page);
        QCOMPARE(page->deletedConversations().size(), size_t(2));
        // Newest first: c2 counts as deleted at 15:00 by its file time, c1 at 14:00 by its record.
        // The numbers in the file names would put c2 later by just one millisecond, so the order
        // alone does not tell which source was used.
        QCOMPARE(page->deletedConversations()[0].filePath, c2Path);
        auto *convList = page->findChild<QWidget *>(QStringLiteral("RecycleBinConversationList"));
        QVERIFY(TestKit::waitFor([&] { return cardTitles(convList).size() == 2; }));
        QCOMPARE(cardTitles(convList), (QStringList{"Untitled", "Chat one"}));
        // An empty last message gives no second line; a set one shows.
        const auto subtitles = convList->findChildren<ClampedLabel *>(QStringLiteral("RecycleBinCardSubtitle"));
        QStringList shown;
        for (auto *s : subtitles)
            if (s->isVisible()) shown << s->text();
        QCOMPARE(shown, QStringList{"hello there"});
        for (auto *time : convList->findChildren<QLabel *>(QStringLiteral("RecycleBinCardTime")))
            if (time->isVisible()) QVERIFY2(time->text().startsWith(deletedAt), qPrintable(time->text()));

        auto *tabs = page->findChild<QTabBar *>(QStringLiteral("RecycleBinTabs"));
        QCOMPARE(tabs->tabText(0), language == "zh" ? QStringLiteral("对话") : QStringLiteral("Conversations"));
        // The role cards become visible only once their tab is current, and cardTitles skips
        // hidden ones, so the wait below would run out without this switch.
        tabs->setCurrentIndex(1);
        auto *roleList = page->findChild<QWidget *>(QStringLiteral("RecycleBinRoleList"));
        QVERIFY(TestKit::waitFor([&] { return cardTitles(roleList).size() == 1; }));
        QCOMPARE(cardTitles(roleList), QStringList{"Unnamed Role"});
        QVERIFY(page->findChild<QToolButton *>(QStringLiteral("RecycleBinEmpty"))->isVisibleTo(page));
    }

    // A card at the window's first width shows whole lines: the title on one, cut with "…",
    // the description on at most two, the second ending in "…" when the text goes on.
    void cardsShowWholeLines_data() {
        // The last column is the number of description lines expected. Two also means that the
        // text is longer than the card can show, since the test ties clamping to it; a row whose
        // text exactly filled two lines would not fit this scheme.
        QTest::addColumn<bool>("role");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("lines");
        const QString english = QStringLiteral(
            "Seraphina is a guardian of the Eldoria forest, a gentle healer who speaks softly and watches over "
            "every traveller that strays beneath the old trees. ");
        const QString chinese = QStringLiteral(
            "她是艾尔多利亚森林的守护者，一位温柔的治疗者，说话轻声细语，照看每一位迷路的旅人。");
        QTest::newRow("role, long") << true << QStringLiteral("Seraphina") << english.repeated(4) << 2;
        QTest::newRow("role, Chinese") << true << QStringLiteral("塞拉菲娜") << chinese.repeated(4) << 2;
        QTest::newRow("role, long name, short text")
            << true << QStringLiteral("Seraphina, the guardian of the Eldoria forest and its healer") << "A healer" << 1;
        QTest::newRow("conversation, long") << false << QStringLiteral("Chat one") << english.repeated(4) << 2;
    }
    void cardsShowWholeLines() {
        QFETCH(bool, role);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(int, lines);
        // The width decides where the description wraps, so the window is sized before the page is
        // built and its cards get their first layout at 400 px.
        m_host->window->resize(400, 800);
        Json record = role ? Json{{"id", "r1"}, {"name", fromQString(title)}, {"desp", fromQString(description)}}
                           : chatRecord("c1", title.toStdString(), 1);
        if (!role) record["last_message"] = fromQString(description);
        writeBin(role ? QStringLiteral("role_r1_1.json") : QStringLiteral("c1_1.json"),
                 binned(record, role ? "role" : "conversation"));
        RecycleBinPage *page = open();
        QVERIFY(page);
        page->findChild<QTabBar *>(QStringLiteral("RecycleBinTabs"))->setCurrentIndex(role ? 1 : 0);
        auto *list = page->findChild<QWidget *>(role ? QStringLiteral("RecycleBinRoleList")
                                                     : QStringLiteral("RecycleBinConversationList"));
        QVERIFY(TestKit::waitFor([&] { return cardTitles(list).size() == 1; }));
        // Pending layout and resize events must be handled before the geometry is read, since a
        // card can already be visible without its final size.
        QVERIFY(TestKit::flushEvents());
        QWidget *card = list->findChild<QWidget *>(QStringLiteral("RecycleBinCard"));
        QVERIFY(card);
        QCOMPARE(cardFitProblem(card), QString());
        auto *text = card->findChild<ClampedLabel *>(QStringLiteral("RecycleBinCardSubtitle"));
        QVERIFY(text);
        // The first shown line must be a true beginning of the description, which holds for both
        // wrapped and short texts. Only the two-line rows may report clamping: "A healer" fits on
        // one line and must not.
        const QStringList shown = text->shownLines();
        QCOMPARE(shown.size(), lines);
        QVERIFY2(description.startsWith(shown.first()), qPrintable(shown.first()));
        QCOMPARE(text->isClamped(), lines == 2);
    }

    void emptyBin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("conversations");
        QTest::addColumn<QString>("roles");
        QTest::newRow("en") << "en"
                            << "Recycle bin is empty"
                            << "No deleted roles in recycle bin";
        QTest::newRow("zh") << "zh"
                            << "回收站为空"
                            << "回收站中没有角色";
    }
    void emptyBin() {
        QFETCH(QString, language);
        QFETCH(QString, conversations);
        QFETCH(QString, roles);
        QVERIFY(TestKit::switchLanguage(language));
        RecycleBinPage *page = open();
        QVERIFY(page);
        auto *convEmpty = page->findChild<QLabel *>(QStringLiteral("RecycleBinConversationsEmpty"));
        // The conversation tab is current at first, so its label can be checked for visibility.
        // The role label sits on the other tab, so only its text is compared.
        QVERIFY(convEmpty->isVisible());
        QCOMPARE(convEmpty->text(), conversations);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("RecycleBinRolesEmpty"))->text(), roles);
        auto *emptyButton = page->findChild<QToolButton *>(QStringLiteral("RecycleBinEmpty"));
        // isVisibleTo asks whether the button would show if the page did, so the answer depends on
        // the button's own state and not on the window's.
        QVERIFY(!emptyButton->isVisibleTo(page));
        // One entry brings the button back.
        writeBin(QStringLiteral("role_r9_1.json"), binned(Json{{"id", "r9"}, {"name", "R"}}, "role"));
        QSignalSpy spy(page, &RecycleBinPage::loaded);
        // The new entry is a role, yet the reload is started through the conversation loader: one
        // role must be enough to bring the button back while the conversation list is still empty.
        fireAndForget(page->loadDeletedConversations());
        QVERIFY(reloaded(page, spy));
        QVERIFY(emptyButton->isVisibleTo(page));
    }

    void conversationRestore_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("answer"); // conflict dialog
        // No conflict arises here, so the 0 is never queued as an answer. It must still differ
        // from kReplace and kKeepBoth, because the checks after the restore branch on the answer
        // alone.
        QTest::newRow("id free") << false << 0;
        QTest::newRow("replace") << true << int(RecycleBinPage::kReplace);
        QTest::newRow("keep both") << true << int(RecycleBinPage::kKeepBoth);
        QTest::newRow("cancel") << true << int(QDialog::Rejected);
        // The -1 means that no answer is queued: the real dialog opens and the test closes it,
        // which must end like a cancel.
        QTest::newRow("closed") << true << -1;
    }
    void conversationRestore() {
        QFETCH(bool, existing);
        QFETCH(int, answer);
        StorageService storage(Preferences::instance());
        if (existing) {
            // The stored chat has 3 messages and the binned one 2. After a replace the chat must
            // have exactly 2; 3 would be the old messages and 5 a mix of both.
            Json old = chatRecord("c1", "Old chat", 3);
            TestKit::wait(storage.chats().saveChatRecord(old));
        }
        const QString path = writeBin(QStringLiteral("c1_1741100000000.json"),
                                      binned(chatRecord("c1", "Binned chat", 2), "conversation"));
        const QString before = fileText(path);
        RecycleBinPage *page = open();
        QVERIFY(page);
        QSignalSpy spy(page, &RecycleBinPage::loaded);
        // Answers are queued before the action starts, because the restore may reach its questions
        // at once. The conflict answer is queued only where that dialog will appear.
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        if (existing && answer >= 0) DialogAwait::setNextAnswer(QStringLiteral("RecycleBinConflictDialog"), answer);
        // Started without waiting for its end: in the "closed" row the restore stays suspended at
        // the conflict dialog until the code below closes it, so waiting here would never get
        // there.
        fireAndForget(page->restoreConversation(entryOf(path)));
        if (existing && answer < 0) {
            // Closed without a choice.
            QDialog *conflict = dialog(QStringLiteral("RecycleBinConflictDialog"));
            QVERIFY(conflict);
            QCOMPARE(conflict->findChild<QLabel *>(QStringLiteral("RecycleBinConflictDialogText"))->text(),
                     QStringLiteral("A conversation with the same ID already exists. What would you like to do?"));
            conflict->close();
        }
        if (existing && answer != RecycleBinPage::kReplace && answer != RecycleBinPage::kKeepBoth) {
            QVERIFY(TestKit::flushEvents());
            // Not a condition wait: an answer that keeps the stored chat must change nothing.
            QTest::qWait(100);
            // Cancel and close must both leave the bin file byte for byte as it was, show no toast
            // and keep the stored chat.
            QCOMPARE(binFiles(), QStringList{"c1_1741100000000.json"});
            QCOMPARE(fileText(path), before);
            QCOMPARE(toast(), QString());
            QCOMPARE(text(TestKit::wait(storage.chats().getChatRecord("c1"))["title"]), QStringLiteral("Old chat"));
            return;
        }
        QVERIFY(reloaded(page, spy));
        QCOMPARE(toast(), QStringLiteral("Data restored"));
        const std::vector<Json> chats = TestKit::wait(storage.chats().getChatConfigs());
        if (answer == RecycleBinPage::kKeepBoth) {
            // The stored chat keeps "c1" and the binned one comes back under an id made from the
            // current time, with both its messages. Its bin file is used up, and nothing new
            // enters the bin because nothing was replaced.
            QCOMPARE(chats.size(), size_t(2));
            QCOMPARE(text(TestKit::wait(storage.chats().getChatRecord("c1"))["title"]), QStringLiteral("Old chat"));
            const Json kept = TestKit::wait(storage.chats().getChatRecordWithMessages(nowId()));
            QCOMPARE(text(kept["title"]), QStringLiteral("Binned chat"));
            QCOMPARE(kept["messages"].size(), size_t(2));
            QVERIFY(binFiles().isEmpty());
            return;
        }
        QCOMPARE(chats.size(), size_t(1));
        const Json restored = TestKit::wait(storage.chats().getChatRecordWithMessages("c1"));
        QCOMPARE(text(restored["title"]), QStringLiteral("Binned chat"));
        QCOMPARE(restored["messages"].size(), size_t(2)); // no merge with the replaced chat's
        if (answer == RecycleBinPage::kReplace) {
            // The replaced chat is in the bin, deleted now.
            const std::vector<Json> bin = TestKit::wait(RecycleBinService::instance().getDeletedConversations());
            // One entry, not two: the restored chat's file has left the bin and the replaced chat
            // has taken its place. Its deletion time can be compared exactly because the test
            // clock supplies it.
            QCOMPARE(bin.size(), size_t(1));
            QCOMPARE(text(bin[0]["title"]), QStringLiteral("Old chat"));
            QCOMPARE(bin[0]["deleted_at"].get<std::string>(), Clock::nowText().toStdString());
            QCOMPARE(page->deletedConversations().size(), size_t(1));
        } else {
            QVERIFY(binFiles().isEmpty());
        }
    }

    void conversationRestoreFailures_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("en") << "en"
                            << "Restore failed: ";
        QTest::newRow("zh") << "zh"
                            << "恢复失败: ";
    }
    void conversationRestoreFailures() {
        QFETCH(QString, language);
        QFETCH(QString, prefix);
        QVERIFY(TestKit::switchLanguage(language));
        StorageService storage(Preferences::instance());
        // A record the database refuses (its id is no text): the save fails.
        Json numeric = binned(chatRecord("x", "Numeric", 1), "conversation");
        // Valid JSON that the listing and the restore can read, but with a number where the id
        // should be text, so the failure comes at the save and the only copy must stay in the bin.
        numeric["id"] = 5;
        const QString refused = writeBin(QStringLiteral("5_1741100000000.json"), numeric);
        RecycleBinPage *page = open();
        QVERIFY(page);
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        // Waits for the whole task, as no dialog is left for the test to handle, so the toast can
        // be read straight afterwards.
        QVERIFY(TestKit::runTask(page->restoreConversation(entryOf(refused))));
        QVERIFY2(toast().startsWith(prefix), qPrintable(toast()));
        QVERIFY(QFileInfo::exists(refused));

        // On replace the existing chat cannot go to the bin: nothing changes.
        Json old = chatRecord("c1", "Old chat", 3);
        TestKit::wait(storage.chats().saveChatRecord(old));
        const QString path = writeBin(QStringLiteral("c1_1741100000001.json"),
                                      binned(chatRecord("c1", "Binned chat", 1), "conversation"));
        // The next failure starts with the same prefix, so an old toast left standing would let
        // the check below pass without a new one.
        ToastUtils::clearSnackBars();
        {
            // The block limits the read-only state to this one restore. The folder has to be
            // writable again afterwards, since the test itself removes the file further down.
            TestKit::ReadOnlyFolder readOnly(binDir());
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinConflictDialog"), RecycleBinPage::kReplace);
            QVERIFY(TestKit::runTask(page->restoreConversation(entryOf(path))));
        }
        QVERIFY2(toast().startsWith(prefix), qPrintable(toast()));
        QVERIFY(QFileInfo::exists(path));
        // Title and count together show that the old chat is whole: putting it in the bin failed,
        // so neither its record nor its 3 messages may have been touched.
        const Json kept = TestKit::wait(storage.chats().getChatRecordWithMessages("c1"));
        QCOMPARE(text(kept["title"]), QStringLiteral("Old chat"));
        QCOMPARE(kept["messages"].size(), size_t(3));

        // The file went before the confirmation: the failure, no reload.
        QSignalSpy spy(page, &RecycleBinPage::loaded);
        QVERIFY(QFile::remove(path));
        ToastUtils::clearSnackBars();
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        QVERIFY(TestKit::runTask(page->restoreConversation(entryOf(path))));
        QVERIFY2(toast().startsWith(prefix), qPrintable(toast()));
        // Not a condition wait: gives a reload the chance to come; there must be none.
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }

    void roleRestore_data() {
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<int>("answer");
        QTest::newRow("id free") << false << 0;
        QTest::newRow("replace") << true << int(RecycleBinPage::kReplace);
        QTest::newRow("keep both") << true << int(RecycleBinPage::kKeepBoth);
        QTest::newRow("cancel") << true << int(QDialog::Rejected);
    }
    void roleRestore() {
        QFETCH(bool, conflict);
        QFETCH(int, answer);
        StorageService storage(Preferences::instance());
        Json roles = Json::array();
        // Roles "a" and "z" stand on either side of the conflicting one, so the order of names
        // afterwards shows where the restored role was put.
        roles.push_back(Json{{"id", "a"}, {"name", "A"}});
        if (conflict) roles.push_back(Json{{"id", "r1"}, {"name", "Old R1"}});
        roles.push_back(Json{{"id", "z"}, {"name", "Z"}});
        TestKit::wait(storage.lists().saveRoleConfigs(roles));
        const QString path = writeBin(QStringLiteral("role_r1_1741100000000.json"),
                                      binned(Json{{"id", "r1"}, {"name", "Binned R1"}}, "role"));
        const QString before = fileText(path);
        RecycleBinPage *page = open();
        QVERIFY(page);
        // Edited in the store after the page opened: the restore keeps it.
        roles[0]["name"] = "A edited";
        TestKit::wait(storage.lists().saveRoleConfigs(roles));
        // The raw stored text is kept, not the parsed list, so a cancelled restore is caught even
        // if it only writes the same roles again in another form.
        const QString storedBefore = Preferences::instance().readString(QStringLiteral("role_configs")).valueOr({});
        QSignalSpy spy(page, &RecycleBinPage::loaded);
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        if (conflict) DialogAwait::setNextAnswer(QStringLiteral("RecycleBinConflictDialog"), answer);
        QVERIFY(TestKit::runTask(page->restoreRole(entryOf(path))));
        const Json after = TestKit::wait(storage.lists().getRoleConfigs());
        QStringList names;
        for (const Json &r : after) names << toQString(r["name"].get<std::string>());
        if (conflict && answer == QDialog::Rejected) {
            QCOMPARE(Preferences::instance().readString(QStringLiteral("role_configs")).valueOr({}), storedBefore);
            QCOMPARE(fileText(path), before);
            QCOMPARE(toast(), QString());
            return;
        }
        QVERIFY(reloaded(page, spy));
        QCOMPARE(toast(), QStringLiteral("Data restored"));
        QVERIFY(!QFileInfo::exists(path));
        // With the id free, the role is appended after "Z".
        if (!conflict) QCOMPARE(names, (QStringList{"A edited", "Z", "Binned R1"}));
        if (answer == RecycleBinPage::kReplace) {
            // The restored role takes the place of the one it replaces, index 1 between "A edited"
            // and "Z", and the old role turns up in the page's list of deleted roles.
            QCOMPARE(names, (QStringList{"A edited", "Binned R1", "Z"}));
            QCOMPARE(page->deletedRoles().size(), size_t(1));
            QCOMPARE(page->deletedRoles()[0].title, QStringLiteral("Old R1"));
        }
        if (answer == RecycleBinPage::kKeepBoth) {
            // The old role keeps its place and its id; the restored one goes to the end, index 3,
            // under the new id.
            QCOMPARE(names, (QStringList{"A edited", "Old R1", "Z", "Binned R1"}));
            QCOMPARE(text(after[3]["id"]), nowId());
        }
    }

    void roleReplaceFailsWhenTheBinCannotTakeTheOldRole() {
        StorageService storage(Preferences::instance());
        Json roles = Json::array({Json{{"id", "r1"}, {"name", "Old R1"}}});
        TestKit::wait(storage.lists().saveRoleConfigs(roles));
        const QString path = writeBin(QStringLiteral("role_r1_1741100000000.json"),
                                      binned(Json{{"id", "r1"}, {"name", "Binned R1"}}, "role"));
        RecycleBinPage *page = open();
        QVERIFY(page);
        {
            // Replacing needs the old role written to the bin first. With the folder read-only
            // that step fails, and the role list must then stay as it was, or the old role would
            // be lost from both places.
            TestKit::ReadOnlyFolder readOnly(binDir());
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinConflictDialog"), RecycleBinPage::kReplace);
            QVERIFY(TestKit::runTask(page->restoreRole(entryOf(path))));
        }
        QVERIFY2(toast().startsWith(QStringLiteral("Restore failed: ")), qPrintable(toast()));
        QCOMPARE(text(TestKit::wait(storage.lists().getRoleConfigs())[0]["name"]), QStringLiteral("Old R1"));
        QVERIFY(QFileInfo::exists(path));
        // One file means that the binned role is still there and no half-written entry for the old
        // role was left beside it.
        QCOMPARE(binFiles().size(), 1);
    }

    void deleteAndEmpty_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void deleteAndEmpty() {
        QFETCH(QString, language);
        const bool zh = language == "zh";
        QVERIFY(TestKit::switchLanguage(language));
        const QString gone = writeBin(QStringLiteral("c1_1.json"), binned(chatRecord("c1", "One", 0), "conversation"));
        writeBin(QStringLiteral("c2_2.json"), binned(chatRecord("c2", "Two", 0), "conversation"));
        writeBin(QStringLiteral("role_r1_3.json"), binned(Json{{"id", "r1"}, {"name", "R"}}, "role"));
        // A subfolder that is no entry of the bin; emptying must leave it alone, as the last check
        // of this test shows.
        QVERIFY(QDir().mkpath(binDir() + QStringLiteral("/keep")));
        RecycleBinPage *page = open();
        QVERIFY(page);
        QSignalSpy spy(page, &RecycleBinPage::loaded);

        // Already gone: still the success and a reload.
        QVERIFY(QFile::remove(gone));
        // The page still lists this entry, as its file was removed behind its back. A missing file
        // is what a deletion wants anyway, so it is reported as done and the reload brings the
        // list down to c2.
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinDeleteDialog"), QDialog::Accepted);
        QVERIFY(TestKit::runTask(page->deletePermanently(entryOf(gone))));
        QCOMPARE(toast(), zh ? QStringLiteral("对话已永久删除") : QStringLiteral("Conversation permanently deleted"));
        QVERIFY(reloaded(page, spy));
        QCOMPARE(page->deletedConversations().size(), size_t(1));

        // Failures while the bin is read-only.
        {
            TestKit::ReadOnlyFolder readOnly(binDir());
            ToastUtils::clearSnackBars();
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinDeleteDialog"), QDialog::Accepted);
            // Takes the page's own entry for c2, whose file does exist. A missing file would count
            // as success even in a read-only folder, so only an existing one can make the deletion
            // fail.
            QVERIFY(TestKit::runTask(page->deletePermanently(page->deletedConversations()[0])));
            QVERIFY2(toast().startsWith(zh ? QStringLiteral("永久删除失败: ")
                                           : QStringLiteral("Permanent deletion failed: ")),
                     qPrintable(toast()));
            ToastUtils::clearSnackBars();
            DialogAwait::setNextAnswer(QStringLiteral("RecycleBinEmptyDialog"), QDialog::Accepted);
            QVERIFY(TestKit::runTask(page->emptyRecycleBin()));
            QVERIFY2(toast().startsWith(zh ? QStringLiteral("清空回收站失败: ")
                                           : QStringLiteral("Failed to empty recycle bin: ")),
                     qPrintable(toast()));
        }

        ToastUtils::clearSnackBars();
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinEmptyDialog"), QDialog::Accepted);
        QVERIFY(TestKit::runTask(page->emptyRecycleBin()));
        QCOMPARE(toast(), zh ? QStringLiteral("回收站已清空") : QStringLiteral("Recycle bin emptied"));
        // The spy has already counted the reload after the first deletion, so the total asked for
        // is 2.
        QVERIFY(reloaded(page, spy, 2));
        QVERIFY(page->deletedConversations().empty());
        QVERIFY(page->deletedRoles().empty());
        QVERIFY(QFileInfo(binDir() + QStringLiteral("/keep")).isDir());
    }

    void deleteAsksNoTypedWord() {
        writeBin(QStringLiteral("c1_1.json"), binned(chatRecord("c1", "One", 0), "conversation"));
        RecycleBinPage *page = open();
        QVERIFY(page);
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QToolButton *>(QStringLiteral("RecycleBinDelete")); }));
        // No answer is queued, so the real question opens. click() returns while it is still open,
        // which is what lets the lines below look inside it and press its button.
        page->findChild<QToolButton *>(QStringLiteral("RecycleBinDelete"))->click();
        QDialog *question = dialog(QStringLiteral("RecycleBinDeleteDialog"));
        QVERIFY(question);
        QVERIFY(!question->findChild<QLineEdit *>());
        QVERIFY(click(question, QStringLiteral("RecycleBinDeleteDialogYes")));
        QVERIFY(TestKit::waitFor([&] { return page->deletedConversations().empty(); }));
    }

    void cardMenuAndDeleteKey() {
        writeBin(QStringLiteral("c1_1.json"), binned(chatRecord("c1", "One", 0), "conversation"));
        RecycleBinPage *page = open();
        QVERIFY(page);
        QFrame *card = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (card = page->findChild<QFrame *>(QStringLiteral("RecycleBinCard"))); }));
        QStringList items;
        // The handler must be in place before the event is sent, because the menu opens in answer
        // to it. It notes the entries and closes the menu, so that the test is not left with an
        // open popup.
        onNextMenu([&](QMenu *menu) {
            for (QAction *a : menu->actions()) items << a->text();
            menu->close();
        });
        // The event carries the position twice, in the card's coordinates and on the screen. It is
        // sent straight to the card, so the test does not depend on what lies under the pointer.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), card->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(card, &event);
        QVERIFY(TestKit::waitFor([&] { return !items.isEmpty(); }));
        QCOMPARE(items, (QStringList{"Restore Conversation", "Delete Permanently"}));
        // The key is handled by the card itself, so the card takes the focus first, as it would
        // for a keyboard user. Rejecting the question at the end finishes the pending deletion
        // without removing the entry.
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Delete);
        QDialog *question = dialog(QStringLiteral("RecycleBinDeleteDialog"));
        QVERIFY(question);
        question->reject();
    }

    void unchangedFilesAreNotParsedAgain() {
        for (int i = 0; i < 5; ++i)
            writeBin(QStringLiteral("c%1_1.json").arg(i),
                     binned(chatRecord("c" + std::to_string(i), "T", 5), "conversation"));
        const QString folder = binDir();
        // The first load reads the five files and fills what later loads can reuse. The parse
        // count is a running total, so it is noted here and only the difference is checked: six
        // conversations listed, one file parsed.
        RecycleBinListing::loadNow(folder);
        const int first = RecycleBinListing::parseCount();
        writeBin(QStringLiteral("c9_1.json"), binned(chatRecord("c9", "New", 1), "conversation"));
        const RecycleBinListing::Lists lists = RecycleBinListing::loadNow(folder);
        QCOMPARE(lists.conversations.size(), size_t(6));
        QCOMPARE(RecycleBinListing::parseCount() - first, 1);
    }
};

// Supplies the program's main function for this class. As the class with Q_OBJECT is defined in a
// .cpp file, its generated moc code has to be included after it, or the link would fail.
KOVRA_TEST_MAIN(TestRecycleBinPage)
#include "tst_recycle_bin_page.moc"
