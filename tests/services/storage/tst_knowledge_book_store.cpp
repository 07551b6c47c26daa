// Knowledge book files, their metadata and selection, and the vector side files.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "PoolGate.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/VectorFileCache.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace StorageTest;

namespace {
Json J(const char *text) { return Json::parse(text); }
// The tests and the stores share this one instance, so a test can plant or inspect stored values
// behind the store's back.
Preferences &prefs() { return Preferences::instance(); }
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }
// The trailing slash lets tests append a file name directly.
QString books() { return home() + "/vectorBook/"; }

// Creates the folders on the way and replaces any existing file without going through the store.
// The content is on disk on return, because f closes at the end of the scope.
void writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// Gives an empty array for a missing file as well as for an empty one. Where the difference
// matters, a test also asks QFileInfo.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Lists files at any depth as paths relative to root, hidden ones included, so stray temporary
// files are found. Sorted because QDirIterator promises no order.
QStringList filesUnder(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}
void useLocale(const char *code) { TestKit::switchLanguage(code); }
// Reads the stored preference directly instead of asking the store, so it shows what was really
// persisted. A key never written reads as an empty object.
Json meta() { return Json::parse(prefs().getString("knowledge_books_meta", "{}").toStdString()); }
// Builds one side file record. content goes in before embeddings, the same order as in the literal
// records the tests compare with.
Json chunk(const std::string &content, const Json &embeddings) {
    Json c = Json::object();
    c["content"] = content;
    c["embeddings"] = embeddings;
    return c;
}

} // namespace

// Exercises the knowledge book store against three kinds of state: the book files, the metadata
// and selection kept in the preferences, and the .vector.json side files with their shared cache.
// Most tests change one through the store and look at the others directly. wait() gives the result
// of a call that should succeed, and failureOf() the error text of one that should fail, empty if
// it did not.
class TestKnowledgeBookStore : public QObject {
    Q_OBJECT
    StorageFixture m_fixture;

private slots:
    // Runs once, before the first init(), so the localization services are already up when the
    // fixture sets a language.
    void initTestCase() {
        LogCapture::install();
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Runs before every test and every data row. Fixing the clock makes the time stamps
    // predictable, and the 250 ms show that milliseconds are kept.
    void init() {
        m_fixture.setUp({.language = "en"});
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)));
    }

    void listingKeepsBookFilesOnly() {
        // a.txt.vector.json is left out although c.json is kept, so a side file is not told by
        // .json alone. E.TXT is left out because the ending is matched with its case.
        for (const char *name : {"a.txt", "a.txt.vector.json", "b.md", "c.json", "d.pdf", "E.TXT"})
            writeFile(books() + name, "x");
        // A folder whose name looks like a book must not be listed.
        QDir().mkpath(books() + "folder.txt");
        KnowledgeBookStore s(prefs());
        QCOMPARE(wait(s.getKnowledgeBooks()), (QStringList{"a.txt", "b.md", "c.json"}));
    }

    void listingCreatesTheFolder() {
        KnowledgeBookStore s(prefs());
        QVERIFY(wait(s.getKnowledgeBooks()).isEmpty());
        QVERIFY(QFileInfo(books()).isDir());
        // cleanPath drops the trailing slash of books(), which the store's own path does not have.
        QCOMPARE(KnowledgeBookStore::getVectorBookDirectory(), QDir::cleanPath(books()));
    }

    // The separator goes between old and new text and between the texts themselves, but never at
    // the start of a book and never twice in a row.
    void appending_data() {
        QTest::addColumn<QByteArray>("before"); // "<none>": no file
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new book") << QByteArray("<none>") << QStringList{"x", "y"} << QByteArray("x\n===[Kovra]===\ny");
        // A file of zero bytes is treated like a missing one, so the text does not begin with a
        // separator.
        QTest::newRow("empty book") << QByteArray() << QStringList{"x", "y"} << QByteArray("x\n===[Kovra]===\ny");
        QTest::newRow("onto text") << QByteArray("x\n===[Kovra]===\ny") << QStringList{"z"}
                                   << QByteArray("x\n===[Kovra]===\ny\n===[Kovra]===\nz");
        // The separator is already at the end, so none is added: "a", separator, "b".
        QTest::newRow("ends with separator")
            << QByteArray("a\n===[Kovra]===\n") << QStringList{"b"} << QByteArray("a\n===[Kovra]===\nb");
        // An empty list still adds the separator after existing text, as joining no texts gives an
        // empty string to append. The next append then finds the separator in place, as in the row
        // above.
        QTest::newRow("nothing onto text") << QByteArray("t") << QStringList{} << QByteArray("t\n===[Kovra]===\n");
        QTest::newRow("utf-8") << QByteArray("记忆") << QStringList{"新的"} << QByteArray("记忆\n===[Kovra]===\n新的");
    }
    void appending() {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, after);
        if (before != "<none>") writeFile(books() + "m.txt", before);
        KnowledgeBookStore s(prefs());
        wait(s.appendKnowledgeBookContent("m.txt", texts));
        QCOMPARE(readFile(books() + "m.txt"), after);
        // Appending alone creates no metadata entry, unlike the other writes tested below.
        QVERIFY(!meta().contains("m.txt"));
    }

    // Follows the group and both time stamps through each kind of write. The clock moves only
    // where the test advances it, from 12:00:00.250 to 12:00:01.250 and then 12:00:02.250.
    void metadataOfWrites() {
        KnowledgeBookStore s(prefs());
        writeFile(books() + "old.txt", "keep me");
        // The first update creates the entry, so both times are the current one.
        wait(s.updateKnowledgeBookMeta("old.txt", QString("g")));
        const Json created = meta()["old.txt"];
        QCOMPARE(D(created),
                 QStringLiteral(
                     R"({"group":"g","createdAt":"2024-06-01T12:00:00.250","updatedAt":"2024-06-01T12:00:00.250"})"));

        TestKit::clock().advanceMs(1000);
        // Creating a book that already exists keeps its text and createdAt, but clears the group
        // and moves updatedAt on.
        wait(s.createEmptyKnowledgeBook("old.txt"));
        QCOMPARE(readFile(books() + "old.txt"), QByteArray("keep me"));
        QCOMPARE(D(meta()["old.txt"]),
                 QStringLiteral(
                     R"({"group":"","createdAt":"2024-06-01T12:00:00.250","updatedAt":"2024-06-01T12:00:01.250"})"));

        wait(s.updateKnowledgeBookMeta("old.txt", QString("g2")));
        TestKit::clock().advanceMs(1000);
        // A content update keeps the group, g2, and changes only updatedAt from there.
        wait(s.updateKnowledgeBookContent("old.txt", "new text"));
        QCOMPARE(readFile(books() + "old.txt"), QByteArray("new text"));
        QCOMPARE(D(meta()["old.txt"]["group"]), QStringLiteral("\"g2\""));
        QCOMPARE(D(meta()["old.txt"]["updatedAt"]), QStringLiteral("\"2024-06-01T12:00:02.250\""));

        const QString source = home() + "/import/notes.md";
        writeFile(source, "imported");
        // Gives the name an entry before the book is imported, to show that an import without a
        // group clears an old one instead of inheriting it.
        wait(s.updateKnowledgeBookMeta("notes.md", QString("stale")));
        wait(s.addKnowledgeBook(source));
        QCOMPARE(readFile(books() + "notes.md"), QByteArray("imported"));
        QCOMPARE(D(meta()["notes.md"]["group"]), QStringLiteral("\"\""));
        // Importing the same file a second time is accepted, and a group passed in is stored.
        wait(s.addKnowledgeBook(source, QString("grp")));
        QCOMPARE(D(meta()["notes.md"]["group"]), QStringLiteral("\"grp\""));

        wait(s.createEmptyKnowledgeBook("fresh.txt"));
        // Checked separately, because readFile() would return an empty array for a missing file as
        // well.
        QVERIFY(QFileInfo(books() + "fresh.txt").isFile());
        QCOMPARE(readFile(books() + "fresh.txt"), QByteArray());
    }

    void listingWithMeta() {
        KnowledgeBookStore s(prefs());
        writeFile(books() + "a.txt", "a");
        writeFile(books() + "b.txt", "b");
        wait(s.updateKnowledgeBookMeta("a.txt", QString("g")));
        // a.txt keeps the times from its entry. b.txt has no entry and is listed with the time of
        // the listing: 12:00:00.250 plus 60000 ms is 12:01:00.250.
        TestKit::clock().advanceMs(60000);
        const auto list = wait(s.getKnowledgeBooksWithMeta());
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(
            D(list[0]),
            QStringLiteral(
                R"({"fileName":"a.txt","group":"g","createdAt":"2024-06-01T12:00:00.250","updatedAt":"2024-06-01T12:00:00.250"})"));
        QCOMPARE(
            D(list[1]),
            QStringLiteral(
                R"({"fileName":"b.txt","group":"","createdAt":"2024-06-01T12:01:00.250","updatedAt":"2024-06-01T12:01:00.250"})"));
        // The entry made up for the listing is not stored, so listing does not write metadata for
        // b.txt.
        QVERIFY(!meta().contains("b.txt"));
    }

    void unreadableMetadataStartsOver_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "not json";
        QTest::newRow("a list") << "[1]";
        // One bad entry discards the whole metadata, including the good entry of a.txt.
        QTest::newRow("an entry that is no object") << R"({"a.txt":{"group":"g"},"b.txt":5})";
    }
    void unreadableMetadataStartsOver() {
        QFETCH(QString, stored);
        prefs().setString("knowledge_books_meta", stored);
        KnowledgeBookStore s(prefs());
        QCOMPARE(D(wait(s.getKnowledgeBooksMeta())), QStringLiteral("{}"));
        // The next write starts from the empty object, so the unreadable text is replaced and only
        // n.txt remains.
        wait(s.updateKnowledgeBookMeta("n.txt", QString("g")));
        QStringList keys;
        const Json written = meta();
        for (const auto &item : written.items()) keys << toQString(item.key());
        QCOMPARE(keys, QStringList{"n.txt"});
    }

    void selection() {
        writeFile(books() + "a.txt", "a");
        writeFile(books() + "b.txt", "b");
        // gone.txt has no file. Reading the selection drops it and also writes the shortened list
        // back to the preferences.
        prefs().setString("selected_knowledge_books", R"(["a.txt","gone.txt"])");
        KnowledgeBookStore s(prefs());
        QCOMPARE(wait(s.getSelectedKnowledgeBooks()), QStringList{"a.txt"});
        QCOMPARE(prefs().getString("selected_knowledge_books"), QStringLiteral(R"(["a.txt"])"));
        // Toggling adds an unselected book at the end and removes a selected one. Both return the
        // new selection.
        QCOMPARE(wait(s.toggleKnowledgeBookSelection("b.txt")), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(wait(s.toggleKnowledgeBookSelection("a.txt")), QStringList{"b.txt"});
        QCOMPARE(prefs().getString("selected_knowledge_books"), QStringLiteral(R"(["b.txt"])"));
        // An unreadable selection counts as an empty one and is not an error.
        prefs().setString("selected_knowledge_books", "not json");
        QVERIFY(wait(s.getSelectedKnowledgeBooks()).isEmpty());
    }

    void deletingOneKeepsTheSideFileWhenAsked() {
        KnowledgeBookStore s(prefs());
        wait(s.updateKnowledgeBookContent("a.txt", "a"));
        wait(s.updateKnowledgeBookContent("b.txt", "b"));
        wait(s.saveVectorizedContent("a.txt", J(R"([{"content":"a","embeddings":[1]}])")));
        // a.txt is selected twice on purpose: deleting the book must remove both entries.
        wait(s.saveSelectedKnowledgeBooks({"a.txt", "b.txt", "a.txt"}));
        // The true keeps the side file while the book, its metadata and its selection go. Without
        // it, as in the second delete below, the side file goes too.
        wait(s.deleteKnowledgeBook("a.txt", true));
        QVERIFY(!QFileInfo::exists(books() + "a.txt"));
        QVERIFY(QFileInfo::exists(books() + "a.txt.vector.json"));
        QVERIFY(!meta().contains("a.txt"));
        QCOMPARE(wait(s.getSelectedKnowledgeBooks()), QStringList{"b.txt"});

        wait(s.updateKnowledgeBookContent("a.txt", "a"));
        wait(s.deleteKnowledgeBook("a.txt"));
        QVERIFY(!QFileInfo::exists(books() + "a.txt.vector.json"));
        QVERIFY(!wait(s.isVectorized("a.txt")));
    }

    void deletingSeveral() {
        KnowledgeBookStore s(prefs());
        for (const char *n : {"a.txt", "b.txt", "c.txt"}) wait(s.updateKnowledgeBookContent(n, "x"));
        wait(s.saveVectorizedContent("b.txt", J("[]")));
        wait(s.saveSelectedKnowledgeBooks({"c.txt", "a.txt", "b.txt"}));
        // missing.txt has no file, which does not stop the others from being deleted. The side
        // file of b.txt, its metadata and its selection go with it.
        wait(s.deleteKnowledgeBooks({"a.txt", "b.txt", "missing.txt"}));
        QCOMPARE(wait(s.getKnowledgeBooks()), QStringList{"c.txt"});
        QVERIFY(!QFileInfo::exists(books() + "b.txt.vector.json"));
        QVERIFY(!meta().contains("a.txt") && !meta().contains("b.txt") && meta().contains("c.txt"));
        QCOMPARE(wait(s.getSelectedKnowledgeBooks()), QStringList{"c.txt"});
        // one unsafe name refuses the whole call before anything is deleted
        QVERIFY(!failureOf(s.deleteKnowledgeBooks({"c.txt", "../c.txt"})).isEmpty());
        QVERIFY(QFileInfo::exists(books() + "c.txt"));
    }

    // A missing book reads as empty text, size 0 and not vectorized instead of failing.
    void readsOfMissingBooksAreNeutral() {
        KnowledgeBookStore s(prefs());
        QCOMPARE(wait(s.readKnowledgeBookContent("none.txt")), QString());
        QCOMPARE(wait(s.getFileSize("none.txt")), 0);
        QCOMPARE(wait(s.isVectorized("none.txt")), false);
        wait(s.updateKnowledgeBookContent("s.txt", "héllo"));
        // The size counts bytes: five characters, with two bytes for é, make 6.
        QCOMPARE(wait(s.getFileSize("s.txt")), 6);
        QCOMPARE(wait(s.readKnowledgeBookContent("s.txt")), QStringLiteral("héllo"));
    }

    // A bounded read gives the whole text up to the bound and nothing of a larger book, whose
    // size it names; the progress of a whole read ends at 100.
    void boundedReads_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("under") << QByteArray("héllo") << true;
        // 3 << 20 is 3145728 bytes, the limit the test passes. A book of exactly that size is
        // still read, and one byte more is refused.
        QTest::newRow("at the bound") << QByteArray(3 << 20, 'a') << true;
        QTest::newRow("one over") << QByteArray((3 << 20) + 1, 'a') << false;
    }
    void boundedReads() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        KnowledgeBookStore s(prefs());
        writeFile(books() + "b.txt", bytes);
        QList<int> progress;
        const auto read = wait(
            s.readKnowledgeBookText("b.txt", 3 << 20, [&progress](int percent) { progress << percent; }));
        QCOMPARE(read.whole, whole);
        // The true size is reported even when the text is withheld, so a caller can say how large
        // the book is.
        QCOMPARE(read.bytes, qint64(bytes.size()));
        QCOMPARE(read.text, whole ? QString::fromUtf8(bytes) : QString());
        // A book over the bound reports no progress because it is not read. The default of 100
        // below lets a read that reported nothing pass, while any reports must end at 100.
        if (!whole) QVERIFY(progress.isEmpty()); // not read at all
        else if (!bytes.isEmpty()) QCOMPARE(progress.value(progress.size() - 1, 100), 100);
        QCOMPARE(readFile(books() + "b.txt"), bytes);
    }

    // Whether a book's bytes are UTF-8, which its editor needs to know: the text as decoded
    // would write back other bytes where they are not. Line ends of any kind, a byte order
    // mark, NUL and noncharacters are UTF-8; another encoding, overlong forms, encoded
    // surrogates, code points past U+10FFFF and a sequence cut short are not.
    void boundedReadTellsUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ascii") << QByteArray("plain") << true;
        QTest::newRow("crlf and lone cr") << QByteArray("a\r\nb\rc\n") << true;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFhi") << true;
        // The length is passed explicitly, since the constructor would otherwise stop at the NUL
        // byte and lose the b.
        QTest::newRow("nul") << QByteArray("a\0b", 3) << true;
        QTest::newRow("chinese and emoji") << QByteArray("\xE7\x9F\xA5\xE8\xAF\x86 \xF0\x9F\x93\x9A") << true;
        QTest::newRow("noncharacter") << QByteArray("\xEF\xBF\xBF") << true;
        // Decoding bad bytes also yields this character, so finding it in the decoded text does
        // not prove that the bytes were bad. The file must still count as UTF-8.
        QTest::newRow("replacement character itself") << QByteArray("\xEF\xBF\xBD") << true;
        QTest::newRow("latin-1") << QByteArray("caf\xE9, \xE8re, s\xFBr") << false;
        // The literal is split because the b would otherwise be taken as a further hex digit of
        // the escape before it.
        QTest::newRow("overlong") << QByteArray("a\xC0\xAF"
                                                "b")
                                  << false;
        // These bytes would encode U+D800, a surrogate, and the bytes in the next row U+110000,
        // one past the last code point.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        // E4 opens a three-byte sequence, but only two of its bytes are there.
        QTest::newRow("cut at the end") << QByteArray("ab\xE4\xB8") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
    }
    void boundedReadTellsUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        KnowledgeBookStore s(prefs());
        writeFile(books() + "u.txt", bytes);
        const auto read = wait(s.readKnowledgeBookText("u.txt", 100));
        QVERIFY(read.whole);
        QCOMPARE(read.utf8, utf8);
        // Bytes that are not UTF-8 still give a text, decoded as Qt does it, so utf8 is the only
        // sign that saving it would change the book.
        QCOMPARE(read.text, QString::fromUtf8(bytes));
        QCOMPARE(readFile(books() + "u.txt"), bytes);
    }

    // The text is read on the thread pool: while every thread of the pool is held, the read
    // does not end however often the event loop turns; once they are let go, it does.
    void boundedReadRunsOnThePool() {
        writeFile(books() + "p.txt", "pooled");
        struct Outcome {
            bool done = false;
            QString text;
        };
        // Shared, so that the coroutine can still write to it if a failed check makes the test
        // return early.
        auto outcome = std::make_shared<Outcome>();
        auto gate = std::make_unique<TestKit::PoolGate>();
        // The outcome is a parameter and not a capture: the lambda object is gone after this
        // statement, but a coroutine keeps its own copy of its parameters while suspended.
        auto read = [](std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            KnowledgeBookStore s(prefs());
            out->text = (co_await s.readKnowledgeBookText("p.txt", 100)).text;
            out->done = true;
        }(outcome);
        QVERIFY(!outcome->done);
        // Not a condition wait: the read must not end while the pool is held; the loop turns.
        QTest::qWait(200);
        QVERIFY(!outcome->done);
        // Lets the pool threads go, after which the read can finish and waitFor() sees done turn
        // true.
        gate.reset();
        QVERIFY(TestKit::waitFor([outcome] { return outcome->done; }));
        QCOMPARE(outcome->text, QStringLiteral("pooled"));
    }

    // A side file is dumped and written on the thread pool: while every thread of the pool is
    // held, the save does not end however often the event loop turns. A read, an append or a
    // delete of that book meanwhile waits for it and then sees the new file, so no earlier
    // write lands over a later change.
    void sideFileIsWrittenOnThePool_data() {
        // Names the call made while the save is still pending. Each row gives the file expected
        // once both have ended.
        QTest::addColumn<QString>("then");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("nothing") << "" << QByteArray(R"([{"content":"new","embeddings":[2]}])");
        QTest::newRow("read") << "read" << QByteArray(R"([{"content":"new","embeddings":[2]}])");
        // The new record must come first. An append that had not waited would have started from
        // the old one.
        QTest::newRow("append") << "append"
                                << QByteArray(
                                       R"([{"content":"new","embeddings":[2]},{"content":"more","embeddings":[3]}])");
        // readFile() gives an empty array for a file that is gone, so the empty value stands for a
        // deleted side file.
        QTest::newRow("delete") << "delete" << QByteArray();
    }
    void sideFileIsWrittenOnThePool() {
        QFETCH(QString, then);
        QFETCH(QByteArray, file);
        writeFile(books() + "w.txt", "w");
        {
            // Puts the old content on disk before the pool is held. This store is gone before the
            // next ones are made, so the calls below must wait for each other across separate
            // store objects.
            KnowledgeBookStore s(prefs());
            wait(s.saveVectorizedContent("w.txt", J(R"([{"content":"old","embeddings":[1]}])")));
        }
        struct Outcome {
            bool saved = false;
            bool after = false;
            QString read;
        };
        auto outcome = std::make_shared<Outcome>();
        auto gate = std::make_unique<TestKit::PoolGate>();
        auto save = [](std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            KnowledgeBookStore s(prefs());
            co_await s.saveVectorizedContent("w.txt", J(R"([{"content":"new","embeddings":[2]}])"));
            out->saved = true;
        }(outcome);
        // Started while the save is pending and with a store of its own. For the empty name no
        // branch awaits anything, so the coroutine runs straight to its end.
        auto next = [](std::shared_ptr<Outcome> out, QString then) -> QCoro::Task<> {
            KnowledgeBookStore s(prefs());
            if (then == "read") {
                const VectorChunks chunks = co_await s.readVectorizedContent("w.txt");
                out->read = QString::fromStdString(chunks->dump());
            } else if (then == "append") {
                co_await s.appendVectorizedContent("w.txt", J(R"([{"content":"more","embeddings":[3]}])"));
            } else if (then == "delete") {
                co_await s.deleteVectorizedContent("w.txt");
            }
            out->after = true;
        }(outcome, then);
        // Not a condition wait: the save must not end while the pool is held; the loop turns.
        QTest::qWait(200);
        QVERIFY(!outcome->saved);
        // Only the row without a second call has ended by now. The read, append or delete still
        // waits for the save.
        QCOMPARE(outcome->after, then.isEmpty());
        // The old file is still complete, so nothing has been written to it while the pool is
        // held.
        QCOMPARE(readFile(books() + "w.txt.vector.json"), QByteArray(R"([{"content":"old","embeddings":[1]}])"));
        gate.reset();
        QVERIFY(TestKit::waitFor([outcome] { return outcome->saved && outcome->after; }));
        QCOMPARE(readFile(books() + "w.txt.vector.json"), file);
        if (then == "read") QCOMPARE(outcome->read.toUtf8(), file);
        // A further store reads the final state, which shows that the cache agrees with the file
        // and that a deleted side file stays deleted.
        KnowledgeBookStore s(prefs());
        if (!file.isEmpty()) QCOMPARE(QByteArray::fromStdString(wait(s.readVectorizedContent("w.txt"))->dump()), file);
        else QVERIFY(!wait(s.isVectorized("w.txt")));
    }

    // Saves that end at once (before the store has looked) and saves that end later both let
    // the next call of that book go on with the file they wrote.
    void savesInARow() {
        KnowledgeBookStore s(prefs());
        // Many rounds make it likely that both timings occur. Most neighbouring files have the
        // same size, such as those for n10 and n11, so a stale result cannot be told by its size.
        for (int i = 0; i < 200; ++i) {
            Json list = Json::array();
            list.push_back(chunk("n" + std::to_string(i), J("[1]")));
            const std::string records = list.dump();
            wait(s.saveVectorizedContent("r.txt", list));
            QCOMPARE(wait(s.readVectorizedContent("r.txt"))->dump(), records);
        }
        wait(s.deleteVectorizedContent("r.txt"));
        QVERIFY(!wait(s.isVectorized("r.txt")));
    }

    // The records of a large book that leave the cache (replaced, forgotten, pushed out) are
    // freed on the thread pool, which a busy window thread would otherwise spend a tenth of a
    // second on; a small book's go at once.
    void droppedRecordsOfLargeBooksAreFreedOnThePool_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("onThePool");
        // The three ways a list leaves the cache: forget() drops it, store() replaces it, and
        // lookup() with a stamp that does not match throws it out. 1000 records is the first size
        // that is freed on the pool.
        for (const char *how : {"forget", "store", "lookup"}) {
            QTest::addRow("999 records, %s", how) << 999 << how << false;
            QTest::addRow("1000 records, %s", how) << 1000 << how << true;
        }
    }
    void droppedRecordsOfLargeBooksAreFreedOnThePool() {
        QFETCH(int, records);
        QFETCH(QString, how);
        QFETCH(bool, onThePool);
        const QString path = books() + "big.txt.vector.json";
        // The file only serves to obtain a stamp. Its content is never compared with the records
        // put into the cache.
        writeFile(path, "[]");
        const auto stamp = VectorFileCache::stampOf(path);
        QVERIFY(stamp);
        auto chunks = std::make_shared<Json>(Json::array());
        for (int i = 0; i < records; ++i) chunks->push_back(chunk("x", J("[1]")));
        // Watches the list without keeping it alive. The move below gives up the test's own
        // reference, leaving the cache to decide when the records are freed.
        const std::weak_ptr<Json> held = chunks;
        auto &cache = VectorFileCache::instance();
        cache.store(path, *stamp, std::move(chunks));
        // Taken before the records are dropped, so freeing them on the pool cannot happen until
        // the gate is released.
        auto gate = std::make_unique<TestKit::PoolGate>();
        if (how == "forget") cache.forget(path);
        else if (how == "store") cache.store(path, *stamp, std::make_shared<Json>(Json::array()));
        else QVERIFY(!cache.lookup(path, VectorFileCache::Stamp{stamp->size + 1, stamp->modifiedNs, stamp->fileId}));
        // Sampled right after the drop. For a large list it must be false here and still false
        // after the wait below.
        const bool freedAtOnce = held.expired();
        // Not a condition wait: the records must not be freed while the pool is held.
        if (onThePool) QTest::qWait(100);
        const bool freedWhileHeld = held.expired();
        gate.reset();
        // The cache is one shared instance, so it is emptied before the checks. A failed check
        // then leaves nothing behind for later tests.
        cache.clear();
        QCOMPARE(freedAtOnce, !onThePool);
        QCOMPARE(freedWhileHeld, !onThePool);
        QVERIFY(TestKit::waitFor([&held] { return held.expired(); }));
    }

    void boundedReadOfMissingOrUnsafeBooks() {
        KnowledgeBookStore s(prefs());
        const auto missing = wait(s.readKnowledgeBookText("none.txt", 10));
        // A missing book looks like an empty one that was read whole. Only an unsafe name makes
        // the call fail.
        QVERIFY(missing.whole);
        QCOMPARE(missing.text, QString());
        QVERIFY(!failureOf(s.readKnowledgeBookText("../x.txt", 10)).isEmpty());
    }

    void unsafeNamesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../x.txt";
        QTest::newRow("subfolder") << "a/b.txt";
        QTest::newRow("backslash") << "a\\b.txt";
        QTest::newRow("empty") << "";
        QTest::newRow("dot dot") << "..";
        // A book with this name could be confused with the side file of x.txt.
        QTest::newRow("side file") << "x.txt.vector.json";
    }
    void unsafeNamesAreRefused() {
        QFETCH(QString, name);
        KnowledgeBookStore s(prefs());
        QVERIFY(!failureOf(s.createEmptyKnowledgeBook(name)).isEmpty());
        QVERIFY(!failureOf(s.updateKnowledgeBookContent(name, "text")).isEmpty());
        const QString error = failureOf(s.appendKnowledgeBookContent(name, {"text"}));
        QVERIFY(!error.isEmpty());
        // The error names the refused book, and an empty name is shown as a pair of quotes so that
        // it stays visible.
        QVERIFY2(error.contains(name.isEmpty() ? QStringLiteral("\"\"") : name), qPrintable(error));
        // For the side file name only the calls that write a book are checked. The other names are
        // also refused for reading, deleting and saving vectors.
        if (name != "x.txt.vector.json") {
            QVERIFY(!failureOf(s.readKnowledgeBookContent(name)).isEmpty());
            QVERIFY(!failureOf(s.saveVectorizedContent(name, J("[]"))).isEmpty());
            QVERIFY(!failureOf(s.deleteKnowledgeBook(name)).isEmpty());
        }
        // Searches all of the home folder, since a name like ../x.txt would put its file outside
        // the books folder.
        QCOMPARE(filesUnder(home()).filter(QRegularExpression("txt|vector")), QStringList{});
        QVERIFY(!meta().contains(name.toStdString()));
    }

    void addingASideFileNameIsRefused() {
        // The new book takes its name from the source file, so the name check has to cover imports
        // as well.
        const QString source = home() + "/import/x.txt.vector.json";
        writeFile(source, "[]");
        KnowledgeBookStore s(prefs());
        QVERIFY(failureOf(s.addKnowledgeBook(source)).contains("vector.json"));
        QVERIFY(!QFileInfo::exists(books() + "x.txt.vector.json"));
    }

    void failedWritesLeaveTheOldFile() {
        KnowledgeBookStore s(prefs());
        wait(s.updateKnowledgeBookContent("a.txt", "old"));
        wait(s.saveVectorizedContent("a.txt", J(R"([{"content":"old","embeddings":[1]}])")));
        const QByteArray oldSide = readFile(books() + "a.txt.vector.json");
        const QString big(4096, QLatin1Char('x'));
        // Collected inside the limit's block and checked after it, when files can grow again.
        QString bookError, appendError, sideError, sideAppendError;
        {
            // Every write below carries 4096 characters against a limit of 1024 bytes, so all four
            // must fail.
            FileSizeLimit limit(1024);
            bookError = failureOf(s.updateKnowledgeBookContent("a.txt", big));
            appendError = failureOf(s.appendKnowledgeBookContent("a.txt", {big}));
            Json chunks = Json::array();
            chunks.push_back(chunk(big.toStdString(), J("[1]")));
            sideError = failureOf(s.saveVectorizedContent("a.txt", chunks));
            sideAppendError = failureOf(s.appendVectorizedContent("a.txt", chunks));
        }
        QVERIFY2(bookError.contains("a.txt"), qPrintable("[" + bookError + "]" + appendError + sideError));
        QVERIFY(!appendError.isEmpty());
        QVERIFY(!sideError.isEmpty());
        QVERIFY(!sideAppendError.isEmpty());
        QCOMPARE(readFile(books() + "a.txt"), QByteArray("old"));
        QCOMPARE(readFile(books() + "a.txt.vector.json"), oldSide);
        // The failed append must not leave its record in the cache either: still one record, as on
        // disk.
        QCOMPARE(wait(s.readVectorizedContent("a.txt"))->size(), size_t(1));
        // The list includes hidden files, so it also shows that no temporary file was left behind.
        QCOMPARE(filesUnder(books()), (QStringList{"a.txt", "a.txt.vector.json"}));
    }

    // ------------------------------------------------------------ side files

    void readingANeverVectorisedBook() {
        KnowledgeBookStore s(prefs());
        // The message is a general part plus the reason, and both follow the current language, as
        // the Chinese text below shows.
        QCOMPARE(failureOf(s.readVectorizedContent("a.txt")),
                 QStringLiteral("Failed to read vectorized content: Vector file not found"));
        useLocale("zh");
        QCOMPARE(failureOf(s.readVectorizedContent("a.txt")), QStringLiteral("读取向量化内容失败: 向量化文件不存在"));
        useLocale("en");
    }

    void truncatedSideFile() {
        // Cut off inside the embeddings array, as a half-written file would be.
        const QByteArray broken = R"([{"content":"a","embeddings":[0.5,0.2)";
        writeFile(books() + "a.txt.vector.json", broken);
        KnowledgeBookStore s(prefs());
        const QString error = failureOf(s.readVectorizedContent("a.txt"));
        QVERIFY2(error.startsWith("Failed to read vectorized content: "), qPrintable(error));
        // The parse error must follow the prefix, so the message has to be longer than the prefix
        // alone.
        QVERIFY(error.size() > QStringLiteral("Failed to read vectorized content: ").size());
        // Appending to an unreadable side file fails with the read error and leaves its bytes
        // alone, instead of starting a new list over them.
        const QString appendError = failureOf(
            s.appendVectorizedContent("a.txt", J(R"([{"content":"b","embeddings":[1]}])")));
        QVERIFY2(appendError.startsWith("Failed to read vectorized content: "), qPrintable(appendError));
        QCOMPARE(readFile(books() + "a.txt.vector.json"), broken);
        // This parses, but the top level is an object where a list of records is expected, so
        // reading it fails too.
        writeFile(books() + "b.txt.vector.json", R"({"content":"a"})");
        QVERIFY(failureOf(s.readVectorizedContent("b.txt")).startsWith("Failed to read vectorized content: "));
    }

    void appendingKeepsEveryNumber() {
        KnowledgeBookStore s(prefs());
        Json three = Json::array();
        // The numbers cover the cases that could change on the way: many digits, a small exponent,
        // a whole number that must stay an integer, and below a 1.0 that must stay a float.
        three.push_back(chunk("one", J("[0.1234567890123456,-1e-7,3]")));
        three.push_back(chunk("two", J("[1.0,2.5]")));
        three.push_back(chunk("three", J("[-0.0,1e300]")));
        wait(s.saveVectorizedContent("a.txt", three));
        // A list handed out is a snapshot. The append must not add to it, so it still has 3
        // records afterwards.
        const VectorChunks before = wait(s.readVectorizedContent("a.txt")); // held while appending
        Json two = Json::array();
        two.push_back(chunk("four", J("[0.30000000000000004]")));
        two.push_back(chunk("five", J("[7]")));
        wait(s.appendVectorizedContent("a.txt", two));
        QCOMPARE(before->size(), size_t(3));

        const VectorChunks after = wait(s.readVectorizedContent("a.txt"));
        QStringList contents;
        for (const Json &c : *after) contents << toQString(c["content"].get<std::string>());
        QCOMPARE(contents, (QStringList{"one", "two", "three", "four", "five"}));
        const Json &e = (*after)[0]["embeddings"];
        QCOMPARE(e[0].get<double>(), 0.1234567890123456);
        QCOMPARE(e[1].get<double>(), -1e-7);
        QVERIFY(e[2].is_number_integer());
        QCOMPARE(e[2].get<qint64>(), 3);
        QVERIFY((*after)[1]["embeddings"][0].is_number_float());
        QCOMPARE((*after)[3]["embeddings"][0].get<double>(), 0.30000000000000004);

        // What a fresh parse of the file gives is what the cache gave.
        const Json onDisk = Json::parse(readFile(books() + "a.txt.vector.json").toStdString());
        QCOMPARE(D(onDisk), D(*after));
        // The side file is written without padding. None of the contents here has a space, so any
        // space would come from the formatting.
        QVERIFY(!readFile(books() + "a.txt.vector.json").contains(' '));
    }

    void appendingCreatesTheSideFile() {
        KnowledgeBookStore s(prefs());
        wait(s.appendVectorizedContent("a.txt", J(R"([{"content":"x","embeddings":[1]}])")));
        QVERIFY(wait(s.isVectorized("a.txt")));
        // Appending an empty list changes nothing: the file still holds exactly the one record.
        wait(s.appendVectorizedContent("a.txt", J("[]")));
        wait(s.saveVectorizedContent("e.txt", J("[]")));
        // Appending to an empty list must not put a comma before the first record.
        wait(s.appendVectorizedContent("e.txt", J(R"([{"content":"y","embeddings":[2]}])")));
        QCOMPARE(readFile(books() + "a.txt.vector.json"), QByteArray(R"([{"content":"x","embeddings":[1]}])"));
        QCOMPARE(readFile(books() + "e.txt.vector.json"), QByteArray(R"([{"content":"y","embeddings":[2]}])"));
        // Spaces inside the brackets and a line end after them are valid JSON, and appending must
        // cope with them as well.
        writeFile(books() + "w.txt.vector.json", "[ {\"content\":\"p\",\"embeddings\":[1]} ]\n");
        wait(s.appendVectorizedContent("w.txt", J(R"([{"content":"q","embeddings":[2]}])")));
        QCOMPARE(wait(s.readVectorizedContent("w.txt"))->size(), size_t(2));
    }

    void readsAreCachedUntilTheFileChanges() {
        KnowledgeBookStore s(prefs());
        wait(s.saveVectorizedContent("a.txt", J(R"([{"content":"x","embeddings":[1]}])")));
        const VectorChunks first = wait(s.readVectorizedContent("a.txt"));
        // Comparing the pointers shows that the second read returned the same list and did not
        // parse again. A second store gets it too, so the cache is shared between stores.
        QCOMPARE(wait(s.readVectorizedContent("a.txt")).get(), first.get());
        KnowledgeBookStore other(prefs());
        QCOMPARE(wait(other.readVectorizedContent("a.txt")).get(), first.get());

        // Written past the store, so only the file itself can tell the cache that its list is out
        // of date.
        writeFile(books() + "a.txt.vector.json",
                  R"([{"content":"y","embeddings":[2]},{"content":"z","embeddings":[3]}])");
        const VectorChunks replaced = wait(s.readVectorizedContent("a.txt"));
        QCOMPARE(replaced->size(), size_t(2));
        QCOMPARE(D((*replaced)[0]["content"]), QStringLiteral("\"y\""));

        // same size, written again from outside
        writeFile(books() + "a.txt.vector.json",
                  R"([{"content":"Y","embeddings":[2]},{"content":"Z","embeddings":[3]}])");
        // With the size unchanged, the change must be noticed from something else in the file's
        // stamp, which also holds a modification time and a file id.
        QCOMPARE(D((*wait(s.readVectorizedContent("a.txt")))[0]["content"]), QStringLiteral("\"Y\""));
        // The list from the first read still has its old content: replacing the cached one does
        // not touch what callers hold.
        QCOMPARE(D((*first)[0]["content"]), QStringLiteral("\"x\""));
    }

    void largeSideFilesParseOffTheUiThread() {
        Json chunks = Json::array();
        Json embedding = Json::array();
        // 200 records of 256 numbers each make a large file, and the size check below makes sure
        // it exceeds 262144 bytes.
        for (int i = 0; i < 256; ++i) embedding.push_back(0.123456789 * i);
        for (int i = 0; i < 200; ++i) chunks.push_back(chunk("c" + std::to_string(i), embedding));
        writeFile(books() + "big.txt.vector.json", QByteArray::fromStdString(chunks.dump()));
        QVERIFY(QFileInfo(books() + "big.txt.vector.json").size() > 256 * 1024);
        KnowledgeBookStore s(prefs());
        const VectorChunks read = wait(s.readVectorizedContent("big.txt"));
        QCOMPARE(read->size(), size_t(200));
        // Comparing the last record shows that the list was read to its end.
        QCOMPARE(D((*read)[199]), D(chunks[199]));
    }

    void renamingAndDeletingSideFiles() {
        KnowledgeBookStore s(prefs());
        // Renaming a side file that does not exist is no error and creates nothing.
        wait(s.renameVectorizedFile("none.txt", "new.txt"));
        QCOMPARE(filesUnder(home()).filter("vector"), QStringList{});

        wait(s.saveVectorizedContent("old.txt", J(R"([{"content":"x","embeddings":[1]}])")));
        wait(s.saveVectorizedContent("new.txt", J(R"([{"content":"stale","embeddings":[0]}])")));
        // Brings the stale list into the cache, so the check after the rename would catch a cached
        // answer under the new name.
        QCOMPARE(wait(s.readVectorizedContent("new.txt"))->size(), size_t(1));
        // The target already exists and is replaced. The old name must then fail to read, even
        // though its records were saved just before.
        wait(s.renameVectorizedFile("old.txt", "new.txt"));
        QVERIFY(!QFileInfo::exists(books() + "old.txt.vector.json"));
        QCOMPARE(D((*wait(s.readVectorizedContent("new.txt")))[0]["content"]), QStringLiteral("\"x\""));
        QVERIFY(!failureOf(s.readVectorizedContent("old.txt")).isEmpty());

        wait(s.deleteVectorizedContent("new.txt"));
        // The second delete finds no file and must still succeed.
        wait(s.deleteVectorizedContent("new.txt"));
        QVERIFY(failureOf(s.readVectorizedContent("new.txt")).endsWith("Vector file not found"));
    }

private:
    // Compares as text, so key order and the difference between 1 and 1.0 count in each check.
    static QString D(const Json &v) { return dumpJson(v); }
};

KOVRA_TEST_MAIN(TestKnowledgeBookStore)
#include "tst_knowledge_book_store.moc"
