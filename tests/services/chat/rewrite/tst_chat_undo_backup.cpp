// The undo's state backup over real files and the real notebook rows: what counts as
// restorable, byte-exact restores of the memory file and the memory book with its vectors,
// the notebook rows, deleting the backup, an unsafe book name, and the restore dialog's
// answers through the rewrite session (built with a recording sink, no page, no pipeline).

#include "ChatFakes.h"
#include "UnitSinks.h"

#include "LanguageSwitch.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/rewrite/ChatRewriteSession.h"
#include "services/chat/rewrite/ChatUndoBackup.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

const QString kChat = QStringLiteral("chat-undo");

// Creates missing parent folders, since the first write to a fresh home may come before the
// application has made them. Truncating matters when a shorter text replaces a longer one, as no
// old tail may remain.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a comparison can
// tell a deleted file from an emptied one.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

// Must match the folder ChatUndoBackup uses for this chat, because the tests look for its files
// directly and wipe it between runs.
QString backupDir() { return DataRoot::temporaryRoot() + QStringLiteral("/kovra_undo/") + kChat; }

// Without a book the key is left out entirely instead of being stored as an empty name.
Json record(const QString &book = QString()) {
    Json r = Json::object();
    r["id"] = fromQString(kChat);
    if (!book.isEmpty()) r["memory_kb_file"] = fromQString(book);
    return r;
}

// Reduces the rows to a key and value map, the same shape the backup takes as its notebook
// snapshot, so that a result can be compared with it directly.
Json notebookRows() {
    DbService db;
    const std::vector<Json> rows = TestKit::wait(db.notebook().getKvDataByCategory(kChat, QStringLiteral("character")));
    Json map = Json::object();
    for (const Json &row : rows) map[str(row, "key").toStdString()] = str(row, "value").toStdString();
    return map;
}

// The undo's dialogs answer as told; the rest of the page is left alone.
class UndoSink : public RecordingSink<ChatRewriteSink> {
public:
    // Counts how often the restore question came up, which is the way the session tests tell "not
    // asked" from "asked and cancelled".
    int asked = 0;
    ChatUndoBackup::Action answer = ChatUndoBackup::Action::Cancel;

    QCoro::Task<std::optional<ChatRewriteChoice>> askRewrite(ChatRewriteOffer) override { co_return std::nullopt; }
    // Says yes every time, so that handleUndo gets past its first question and the tests can look
    // at the restore question alone.
    QCoro::Task<bool> confirmUndo() override { co_return true; }
    QCoro::Task<ChatUndoBackup::Action> askRestore() override {
        ++asked;
        co_return answer;
    }
    QCoro::Task<QString> sendRewrite(QString, std::optional<QString>) override { co_return QString(); }
    QCoro::Task<> abortRequest() override { co_return; }
    void rollBack(const QString &, const std::optional<QString> &, const QString &) override {}
    std::optional<Json> activeEvent() const override { return std::nullopt; }
};

} // namespace

// The tests on ChatUndoBackup share one pattern: set up a state, back it up, change it, ask
// whether something is restorable, restore, and compare. The last two go through
// ChatRewriteSession instead, where the sink's answer decides what happens to the backup.
class TestChatUndoBackup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        // All tests use the same chat id and so the same backup folder; a backup left by an
        // earlier test would otherwise count as this one's.
        QDir(backupDir()).removeRecursively();
    }

    void memoryFileThatDidNotExist() {
        ChatUndoBackup backup(kChat);
        const QString memory = MemoryService::_getMemoryFilePath(kChat);
        QVERIFY(!QFileInfo::exists(memory));
        // The three flags choose what is backed up. In these tests the first two go with the
        // book's text and its vectors, the last with the memory file.
        TestKit::wait(backup.createStateBackup(record(), false, false, true));
        // A backup has been made, but the file is still missing as it was then, so there is no
        // difference to undo.
        QVERIFY(!TestKit::wait(backup.hasRestorableStateBackup(record(), std::nullopt)));
        writeFile(memory, R"([{"content":"new","enabled":true,"order":0}])");
        QVERIFY(TestKit::wait(backup.hasRestorableStateBackup(record(), std::nullopt)));
        const auto result = TestKit::wait(backup.restoreStateBackup(record(), std::nullopt));
        QVERIFY(result.memoryRestored);
        QVERIFY(!result.knowledgeRestored);
        // The backup remembers that there was no file, so restoring means deleting the new one,
        // not writing an empty list.
        QVERIFY(!QFileInfo::exists(memory));
    }

    void memoryFileRestoredByteForByte() {
        ChatUndoBackup backup(kChat);
        const QString memory = MemoryService::_getMemoryFilePath(kChat);
        // Compared as raw bytes at the end, so a restore that parsed and rewrote the JSON with
        // other spacing or key order would fail.
        const QByteArray before = R"([{"content":"old","enabled":true,"order":0}])";
        writeFile(memory, before);
        TestKit::wait(backup.createStateBackup(record(), false, false, true));
        QVERIFY(QFileInfo::exists(backupDir() + QStringLiteral("/memory.json")));
        writeFile(memory, R"([{"content":"old","enabled":true,"order":0},{"content":"x","enabled":true,"order":1}])");
        QVERIFY(TestKit::wait(backup.hasRestorableStateBackup(record(), std::nullopt)));
        QVERIFY(TestKit::wait(backup.restoreStateBackup(record(), std::nullopt)).memoryRestored);
        QCOMPARE(readFile(memory), before);
    }

    void bookAndVectorsRestored() {
        const QString dir = KnowledgeBookStore::getVectorBookDirectory();
        const QString book = dir + QStringLiteral("/facts.txt");
        // The vectors sit beside the book under its full name plus a suffix: facts.txt has
        // facts.txt.vector.json. Both are changed below, since a book restored without its vectors
        // would leave an entry for the removed "fact two" text.
        const QString vectors = book + QStringLiteral(".vector.json");
        const QByteArray text = "fact one\n";
        const QByteArray vec = R"([{"content":"fact one","embeddings":[1.0,0.0]}])";
        writeFile(book, text);
        writeFile(vectors, vec);
        ChatUndoBackup backup(kChat);
        TestKit::wait(backup.createStateBackup(record(QStringLiteral("facts.txt")), true, true, false));
        writeFile(book, text + "fact two\n");
        writeFile(vectors, R"([{"content":"fact one","embeddings":[1.0,0.0]},{"content":"two","embeddings":[0.0,1.0]}])");
        QVERIFY(TestKit::wait(backup.hasRestorableStateBackup(record(QStringLiteral("facts.txt")), std::nullopt)));
        const auto result = TestKit::wait(backup.restoreStateBackup(record(QStringLiteral("facts.txt")), std::nullopt));
        QVERIFY(result.knowledgeRestored);
        // The result reports each part on its own; the memory file was not in this backup, so its
        // flag stays false.
        QVERIFY(!result.memoryRestored);
        QCOMPARE(readFile(book), text);
        QCOMPARE(readFile(vectors), vec);
    }

    void unchangedFilesAreNothingToRestore() {
        const QString book = KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/facts.txt");
        writeFile(book, "same\n");
        ChatUndoBackup backup(kChat);
        TestKit::wait(backup.createStateBackup(record(QStringLiteral("facts.txt")), true, false, false));
        // A backup existing is not enough: the current file is compared with it, and equal content
        // offers nothing to restore.
        QVERIFY(!TestKit::wait(backup.hasRestorableStateBackup(record(QStringLiteral("facts.txt")), std::nullopt)));
    }

    void notebook_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("one key added, values rewritten") << true;
        QTest::newRow("same values rewritten") << false;
    }
    // No createStateBackup here: the notebook's earlier state is passed in as a snapshot and
    // compared with the rows in the database.
    void notebook() {
        QFETCH(bool, changed);
        DbService db;
        const QString category = QStringLiteral("character");
        TestKit::wait(db.notebook().setKvData(kChat, category, QStringLiteral("Alice"), QStringLiteral("a")));
        TestKit::wait(db.notebook().setKvData(kChat, category, QStringLiteral("Bob"), QStringLiteral("b")));
        // Taken before the second round of writes, so it holds Alice and Bob only. Writing the
        // same values again must not count as a change; adding Carol must.
        const Json snapshot = notebookRows();
        TestKit::wait(db.notebook().setKvData(kChat, category, QStringLiteral("Alice"), QStringLiteral("a")));
        TestKit::wait(db.notebook().setKvData(kChat, category, QStringLiteral("Bob"), QStringLiteral("b")));
        if (changed)
            TestKit::wait(db.notebook().setKvData(kChat, category, QStringLiteral("Carol"), QStringLiteral("c")));
        ChatUndoBackup backup(kChat);
        QCOMPARE(TestKit::wait(backup.hasRestorableStateBackup(record(), snapshot)), changed);
        const auto result = TestKit::wait(backup.restoreStateBackup(record(), snapshot));
        QCOMPARE(result.notebookRestored, changed);
        // Holds in both cases: Carol is removed when she was added, and in the other case the rows
        // already equal the snapshot, which is why notebookRestored is false there.
        QVERIFY(notebookRows() == snapshot);
    }

    void deleteRemovesTheFolder() {
        writeFile(MemoryService::_getMemoryFilePath(kChat), "[]");
        ChatUndoBackup backup(kChat);
        TestKit::wait(backup.createStateBackup(record(), false, false, true));
        // Confirms that the folder was there first; otherwise its absence after deleting would
        // prove nothing.
        QVERIFY(QFileInfo(backupDir()).isDir());
        TestKit::wait(backup.deleteUndoStateBackup());
        QVERIFY(!QFileInfo::exists(backupDir()));
        QVERIFY(!backup.hasAnyBackup());
    }

    void unsafeBookNameTouchesNothingOutside() {
        const QString outside = DataRoot::documentsRoot() + QStringLiteral("/x");
        writeFile(outside, "outside");
        ChatUndoBackup backup(kChat);
        // The name climbs out of the book folder. The flags ask for text and vectors, yet no
        // kb_content may appear in the backup.
        TestKit::wait(backup.createStateBackup(record(QStringLiteral("../x")), true, true, false));
        QVERIFY(!QFileInfo::exists(backupDir() + QStringLiteral("/kb_content")));
        // Changing the file makes a wrong restore visible: if its old bytes had been saved, they
        // would come back and the last check would read "outside" instead of "changed".
        writeFile(outside, "changed");
        QVERIFY(!TestKit::wait(backup.hasRestorableStateBackup(record(QStringLiteral("../x")), std::nullopt)));
        const auto result = TestKit::wait(backup.restoreStateBackup(record(QStringLiteral("../x")), std::nullopt));
        QVERIFY(!result.knowledgeRestored);
        QCOMPARE(readFile(outside), QByteArray("changed"));
    }

    void restoreDialogAnswers_data() {
        QTest::addColumn<int>("answer"); // ChatUndoBackup::Action
        QTest::newRow("restore") << int(ChatUndoBackup::Action::Restore);
        QTest::newRow("delete backup") << int(ChatUndoBackup::Action::DeleteBackup);
        QTest::newRow("cancel") << int(ChatUndoBackup::Action::Cancel);
    }
    void restoreDialogAnswers() {
        QFETCH(int, answer);
        // A reply whose follow-ups saved memories into a chat without a memory file.
        Json r = record();
        r["title"] = "Undo";
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.chats().saveChatRecord(r));
        DbService db;
        TestKit::wait(db.chats().saveChatMessages(
            kChat, {Json{{"role", "user"}, {"content", "hi"}, {"timestamp", "2024-01-01T10:00:00.000"}},
                    Json{{"role", "assistant"}, {"content", "reply"}, {"timestamp", "2024-01-01T10:00:01.000"}}}));
        // Fetched after the record and rows are stored, so that refreshing finds both messages and
        // the reply is the last one in the model.
        auto manager = MessageManager::instance(kChat);
        const auto model = modelOf(TestKit::wait(manager->refreshMessages()));
        auto sink = std::make_shared<UndoSink>();
        sink->values.chatRecord = r;
        sink->answer = ChatUndoBackup::Action(answer);
        // Declared after the model and the sink, so it is destroyed before them and takes the
        // session, which uses both, along first.
        QObject owner;
        ChatRewriteSession::Stores stores;
        stores.messages = manager;
        auto *session = new ChatRewriteSession(std::move(stores), std::make_shared<ChatBusyState>(), model.get(), sink,
                                               &owner);
        // As the reply's follow-ups back up the memories before they write them.
        ChatUndoLink *link = session;
        // At this point the chat has no memory file, and that absence is what gets backed up. The
        // file must be written after this call, or Restore would have nothing to remove.
        TestKit::wait(link->createStateBackup(Json{{"memories", fromQString(kChat)}}));
        const QString memory = MemoryService::_getMemoryFilePath(kChat);
        writeFile(memory, R"([{"content":"fact","enabled":true,"order":0}])");

        // Undoes the last displayed message, the reply. The undo is confirmed by the sink, and the
        // restore question follows because the memory file now differs from the backup.
        QVERIFY(TestKit::runTask(session->handleUndo(str(model->window().back(), "id"))));
        QCOMPARE(sink->asked, 1);
        // Restore and DeleteBackup both use up the backup folder and differ in whether the memory
        // file survives. Cancel keeps both, so the question can come again.
        switch (ChatUndoBackup::Action(answer)) {
        case ChatUndoBackup::Action::Restore:
            QVERIFY(!QFileInfo::exists(memory));
            // The whole list is compared, so the notice names the memory alone and no notebook or
            // book that was not restored.
            QCOMPARE(sink->infos, QStringList{"Undo: long-term memory restored"});
            QVERIFY(!QFileInfo::exists(backupDir()));
            break;
        case ChatUndoBackup::Action::DeleteBackup:
            QVERIFY(QFileInfo::exists(memory));
            QVERIFY(!QFileInfo::exists(backupDir()));
            QVERIFY(sink->infos.isEmpty());
            break;
        case ChatUndoBackup::Action::Cancel:
            QVERIFY(QFileInfo::exists(memory));
            // The same offer at the next undo.
            QVERIFY(TestKit::runTask(session->handleUndo(QStringLiteral("0"))));
            // The count goes from 1 to 2: cancelling left the session's backup state in place.
            QCOMPARE(sink->asked, 2);
            break;
        }
        // Managers are looked up by chat id, so this one is released to keep the next data row
        // from getting its messages.
        MessageManager::releaseInstance(kChat);
    }

    void nothingWrittenShowsNoDialog() {
        QObject owner;
        Json r = record();
        auto manager = MessageManager::instance(kChat);
        const auto model = modelOf({});
        auto sink = std::make_shared<UndoSink>();
        sink->values.chatRecord = r;
        // Set to Restore instead of the default Cancel, so a question asked by mistake would not
        // pass as a harmless cancel.
        sink->answer = ChatUndoBackup::Action::Restore;
        ChatRewriteSession::Stores stores;
        stores.messages = manager;
        auto *session = new ChatRewriteSession(std::move(stores), std::make_shared<ChatBusyState>(), model.get(), sink,
                                               &owner);
        // Starts from a state in which no follow-up has backed up anything. The undo is still
        // confirmed and runs, but with no backup the restore question is skipped.
        session->resetBackupState();
        QVERIFY(TestKit::runTask(session->handleUndo(QStringLiteral("1"))));
        QCOMPARE(sink->asked, 0);
        MessageManager::releaseInstance(kChat);
    }
};

KOVRA_TEST_MAIN(TestChatUndoBackup)
#include "tst_chat_undo_backup.moc"
