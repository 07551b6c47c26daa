// The library's rules and writing flows: book names from titles, the role and event-book
// rewrites, and every case of saving an edit, including a failed add, overwrites and files
// that an untouched text keeps byte for byte.
#include "BookFileShapes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/knowledge/KnowledgeBookActions.h"
#include "services/knowledge/KnowledgeBookLibrary.h"
#include "services/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestKit::wait;
using Actions = KnowledgeBookActions;

namespace {
Preferences &prefs() { return Preferences::instance(); }
QString bookPath(const QString &name) { return KnowledgeBookStore::getVectorBookDirectory() + "/" + name; }
// The vectors of a book lie beside it: "a.txt" has "a.txt.vector.json".
QString sidePath(const QString &name) { return bookPath(name) + ".vector.json"; }
// A file that cannot be opened reads as "<absent>", which keeps it apart from an empty one and
// lets a single comparison cover both contents and existence.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}
// Builds the contents of a side file around a given text. The fixture passes the book's own name,
// so after a rename or an overwrite the contents show whose vectors ended up there. The layout
// must match what storage writes, since the tests compare bytes.
QByteArray segments(const char *text) {
    return QByteArray(R"([{"content":")") + text + R"(","embeddings":[1.0,2.0]}])";
}
} // namespace

// Every test works on a fresh home that holds the same three books, two roles and one event book.
// Most build an edit with editOf(), save it and then check the places that refer to a book: its
// file, its side file, the selection, the metadata, the roles and the event book.
class TestKnowledgeBookActions : public QObject {
    Q_OBJECT

    std::unique_ptr<StorageService> m_storage;

    // Builds a book through the storage service, text first and vectors second. Selection is a
    // toggle, so this selects the book only because it has just been created.
    void writeBook(const QString &name, const QString &text, bool vectorized, bool selected) {
        wait(m_storage->knowledgeBooks().createEmptyKnowledgeBook(name));
        wait(m_storage->knowledgeBooks().updateKnowledgeBookContent(name, text));
        if (vectorized)
            wait(m_storage->knowledgeBooks().saveVectorizedContent(name,
                                                                   Json::parse(segments(name.toUtf8().constData()))));
        if (selected) wait(m_storage->knowledgeBooks().toggleKnowledgeBookSelection(name));
    }
    // Parses the preferences anew on each call, so a test sees what was saved and not an earlier
    // copy.
    Json roles() { return Json::parse(prefs().getString("role_configs").toStdString()); }
    // Fills an edit from what is stored now, so it must be called after the books it concerns are
    // in place. The title goes through the naming rule, so "x" becomes "x.txt".
    Actions::Edit editOf(const QString &name, const QString &newTitle, const QString &newText) {
        Actions::Edit e;
        e.oldName = name;
        e.oldText = wait(m_storage->knowledgeBooks().readKnowledgeBookContent(name));
        e.vectorized = wait(m_storage->knowledgeBooks().isVectorized(name));
        e.newName = KnowledgeBookLibrary::bookFileName(newTitle);
        // A null text means "leave it as it is". An empty but non-null one would be an edit that
        // clears the book.
        e.newText = newText.isNull() ? e.oldText : newText;
        for (const Json &b : wait(m_storage->knowledgeBooks().getKnowledgeBooksWithMeta())) {
            // Old and new group start out equal; a test that changes the group sets newGroup
            // itself.
            if (str(b, "fileName") == name) e.oldGroup = e.newGroup = str(b, "group");
            // A target counts as taken only when another book has the name, so keeping one's own
            // name is no overwrite.
            if (str(b, "fileName") == e.newName && e.newName != name) e.targetExists = true;
        }
        return e;
    }

private slots:
    void init() {
        // The home is replaced before the storage service is built, so the service starts on the
        // empty one.
        TestKit::freshHome();
        m_storage = std::make_unique<StorageService>(prefs());
        // a.txt and b.txt vectorised and selected, c.txt neither; two roles and an event.
        writeBook("a.txt", "alpha", true, true);
        writeBook("b.txt", "beta", true, true);
        writeBook("c.txt", "gamma", false, false);
        // R1 names a.txt twice, once with blanks around it, so the rewrites have to deal with
        // blanks and repeats. R2 does not use a.txt and should come through its renaming
        // unchanged.
        prefs().setString("role_configs", R"([{"id":"1","name":"R1","enabled_knowledge_books":" a.txt ,b.txt,a.txt"},)"
                                          R"({"id":"2","name":"R2","enabled_knowledge_books":"b.txt"}])");
        Json book = Json::parse(R"({"id":"ev","meta":{"name":"E"},"events":[{"id":"e1","knowledgeBook":"a.txt"}]})");
        QVERIFY(wait(m_storage->eventBooks().saveEventBook(book)));
    }
    // Releases the storage service here, so none is alive when the next init() replaces the home.
    void cleanup() { m_storage.reset(); }

    // A picked file: a world book in either shape becomes its entries, as a card's book does;
    // any other file, JSON or not, is copied byte for byte under its own name.
    void addFromFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // empty: the bytes themselves
        // This separator follows every entry, the last one included.
        const QString sep = QStringLiteral("\n\n===[Kovra]===\n\n");
        // The entry marked "disable" is left out. An entry without keys stays and gets a bare
        // "About " line, and {{char}} is copied without being filled in.
        QTest::newRow("world info, entries by uid")
            << "Eldwyn.json"
            << QByteArray(R"({"entries":{"0":{"uid":0,"key":["Eldwyn","the old city"],"keysecondary":[],)"
                          R"("comment":"Eldwyn","content":"Eldwyn is a walled city on the river.","disable":false,)"
                          R"("order":100},"1":{"uid":1,"key":["Marrow Pass"],"comment":"pass",)"
                          R"("content":"A narrow pass.","disable":true},"2":{"uid":2,"key":[],)"
                          R"("content":"{{char}} was born in Eldwyn.","disable":false}}})")
            << "Eldwyn.txt"
            << "About Eldwyn|the old city\nEldwyn is a walled city on the river." + sep +
                   "About \n{{char}} was born in Eldwyn." + sep;
        // This shape has a list of entries with "keys" and "enabled" in place of "key" and
        // "disable". The extension matches in any case, and only the last one is replaced:
        // "harbour.lore.JSON" becomes "harbour.lore.txt".
        QTest::newRow("card's character book")
            << "harbour.lore.JSON"
            << QByteArray(
                   R"({"name":"Harbour lore","entries":[{"keys":["harbour"],"content":"The harbour )"
                   R"(freezes in winter.","enabled":true},{"keys":["lighthouse","beacon"],"content":"Old )"
                   R"(Tam keeps the lighthouse.","enabled":true},{"keys":["gulls"],"content":"x","enabled":false}]})")
            << "harbour.lore.txt"
            << "About harbour\nThe harbour freezes in winter." + sep +
                   "About lighthouse|beacon\nOld Tam keeps the lighthouse." + sep;
        QTest::newRow("other JSON") << "notes.json" << QByteArray(R"({"title":"notes","entries":[1,2]})")
                                    << "notes.json" << QString();
        // A list of objects under "entries" is not enough to count as a world book. With no keys
        // the file is copied unchanged, and the next row does the same for keys that are not
        // strings.
        QTest::newRow("entries without keys")
            << "plain.json" << QByteArray(R"({"entries":[{"content":"no keys here"}]})") << "plain.json" << QString();
        QTest::newRow("keys that are no texts")
            << "odd.json" << QByteArray(R"({"entries":[{"keys":[1],"content":"x"}]})") << "odd.json" << QString();
        QTest::newRow("empty entries") << "empty.json" << QByteArray(R"({"entries":{}})") << "empty.json" << QString();
        QTest::newRow("not JSON") << "broken.json" << QByteArray("{\"entries\": [") << "broken.json" << QString();
        // The contents would pass as a world book, but the name does not end in .json, so the file
        // is copied as it is.
        QTest::newRow("text") << "story.txt" << QByteArray(R"({"entries":[{"keys":["a"],"content":"b"}]})")
                              << "story.txt" << QString();
    }
    void addFromFile() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QTemporaryDir source;
        QFile f(source.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QCOMPARE(wait(Actions::addFromFile(source.filePath(file), QStringLiteral("lore"))), name);
        // An empty text column means a plain copy, which must equal the source byte for byte.
        QCOMPARE(readFile(bookPath(name)), text.isEmpty() ? bytes : text.toUtf8());
        // A converted book is stored under its .txt name only; the JSON file must not be left in
        // the library next to it.
        if (name != file) QVERIFY(!QFile::exists(bookPath(file)));
        QCOMPARE(str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())[fromQString(name)], "group"),
                 QStringLiteral("lore"));
        // A conversion must leave no "book-" folder behind in the temporary root.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"book-*"}, QDir::Dirs).isEmpty());
    }

    void bookFileName_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "notes"
                               << "notes.txt";
        QTest::newRow("markdown") << "notes.md"
                                  << "notes.md";
        // The known extensions are matched in lower case only, so ".TXT" is taken as part of the
        // title and ".txt" is added.
        QTest::newRow("upper-case extension") << "Notes.TXT"
                                              << "Notes.TXT.txt";
        QTest::newRow("space") << "my book"
                               << "my_book.txt";
        QTest::newRow("json") << "a.json"
                              << "a.json.txt";
        // When the rule drops every character, a fixed name takes over, so a book never ends up
        // with just an extension. Cyrillic letters are dropped in the same way, while Chinese ones
        // are kept.
        QTest::newRow("dropped characters only") << "!!!"
                                                 << "unnamed_file.txt";
        QTest::newRow("cyrillic only") << "Книга"
                                       << "unnamed_file.txt";
        QTest::newRow("imported name") << "my notes.txt"
                                       << "my_notes.txt";
        QTest::newRow("cjk") << "我的知识库"
                             << "我的知识库.txt";
    }
    void bookFileName() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(KnowledgeBookLibrary::bookFileName(title), name);
    }

    void rolesUsingAndRemoving() {
        Json list = roles();
        QCOMPARE(KnowledgeBookLibrary::rolesUsingBooks(list, {"a.txt"}).size(), size_t(1));
        QCOMPARE(KnowledgeBookLibrary::rolesUsingBooks(list, {"a.txt", "b.txt"}).size(), size_t(2));
        // Changes the local list in place and returns whether it did. Both mentions of a.txt go,
        // the one with blanks included, so R1 is left with "b.txt".
        QVERIFY(KnowledgeBookLibrary::removeFromRoles(list, {"a.txt"}));
        QCOMPARE(str(list[0], "enabled_knowledge_books"), QStringLiteral("b.txt"));
        QCOMPARE(str(list[1], "enabled_knowledge_books"), QStringLiteral("b.txt"));
        // No role uses c.txt, so nothing changes and the result is false.
        QVERIFY(!KnowledgeBookLibrary::removeFromRoles(list, {"c.txt"}));
        // A role without a name is shown by its id, and one with neither as "Unknown".
        QCOMPARE(KnowledgeBookLibrary::roleName(Json::parse(R"({"id":"7"})")), QStringLiteral("7"));
        QCOMPARE(KnowledgeBookLibrary::roleName(Json::object()), QStringLiteral("Unknown"));
    }

    void groupsAndFilter() {
        // Four records go in and three books come out: the side file of a.txt is not a book of its
        // own.
        const std::vector<Json> books = KnowledgeBookLibrary::listedBooks(
            {Json::parse(R"({"fileName":"a.txt","group":""})"), Json::parse(R"({"fileName":"a.txt.vector.json"})"),
             Json::parse(R"({"fileName":"b.md","group":"g"})"), Json::parse(R"({"fileName":"c.json","group":"G "})")});
        QCOMPARE(books.size(), size_t(3));
        // Groups are compared exactly, so "g" and "G " are two groups. The empty group of a.txt
        // adds no entry, and the label for all books comes first.
        QCOMPARE(KnowledgeBookLibrary::groupSet(books, "All"), (QStringList{"All", "g", "G "}));
        QCOMPARE(KnowledgeBookLibrary::filterBooks(books, "g", "All").size(), size_t(1));
        // The label passed last marks the choice that lets every book through, whatever its group.
        QCOMPARE(KnowledgeBookLibrary::filterBooks(books, "All", "All").size(), size_t(3));
    }

    void unchangedWritesNothing() {
        // The metadata is compared as its stored string, so a rewrite that altered any of it would
        // show too.
        const QByteArray before = prefs().getString("knowledge_books_meta").toUtf8();
        const auto r = wait(Actions::saveEdit(editOf("a.txt", "a.txt", {})));
        QCOMPARE(r.outcome, Actions::Outcome::Unchanged);
        QCOMPARE(prefs().getString("knowledge_books_meta").toUtf8(), before);
    }

    void groupOnly() {
        auto e = editOf("a.txt", "a.txt", {});
        e.newGroup = "g2";
        QCOMPARE(wait(Actions::saveEdit(e)).outcome, Actions::Outcome::Saved);
        const Json meta = wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta());
        QCOMPARE(str(meta["a.txt"], "group"), QStringLiteral("g2"));
        QCOMPARE(readFile(bookPath("a.txt")), QByteArray("alpha"));
        QCOMPARE(readFile(sidePath("a.txt")), segments("a.txt"));
    }

    // An edit that leaves the text alone, handed the text as the form shows it: a group change
    // writes only the group, and a rename moves the file's bytes and its side file as they are.
    void untouchedTextKeepsTheFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("vectorized");
        QTest::addColumn<bool>("rename");
        // Runs every shape twice, once as a change of group and once as a rename.
        for (const BookFileShapes::Shape &shape : BookFileShapes::shapes())
            for (const bool rename : {false, true})
                QTest::addRow("%s, %s", shape.name, rename ? "rename" : "group")
                    << shape.bytes << shape.shown << shape.vectorized << rename;
    }
    void untouchedTextKeepsTheFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(bool, vectorized);
        QFETCH(bool, rename);
        // The bytes are written straight to disk, because updateKnowledgeBookContent() takes text,
        // and a QString cannot carry the raw Latin-1 bytes.
        QFile f(bookPath("book.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // The file bypassed the storage service, so its record with the starting group is added by
        // hand.
        wait(m_storage->knowledgeBooks().updateKnowledgeBookMeta("book.txt", QStringLiteral("g0")));
        if (vectorized) {
            QFile side(sidePath("book.txt"));
            QVERIFY(side.open(QIODevice::WriteOnly));
            side.write(BookFileShapes::kSegments);
            side.close();
            wait(m_storage->knowledgeBooks().toggleKnowledgeBookSelection("book.txt"));
        }
        Actions::Edit e;
        e.oldName = "book.txt";
        // Both texts are the form's version, not the file's: for CRLF they hold "\n" where the
        // file has "\r\n". Whether the text was touched has to be judged by comparing these two,
        // because a comparison with the file would see a change that nobody made.
        e.oldText = e.newText = shown;
        e.oldGroup = "g0";
        e.vectorized = vectorized;
        // Each row changes one thing only: a rename keeps group g0, and a group change keeps the
        // name.
        e.newName = rename ? "moved.txt" : "book.txt";
        e.newGroup = rename ? "g0" : "g1";
        const auto r = wait(Actions::saveEdit(e));
        QCOMPARE(r.outcome, Actions::Outcome::Saved);
        QCOMPARE(r.bookName, e.newName);
        QCOMPARE(readFile(bookPath(e.newName)), bytes);
        // A book without vectors must not gain a side file, hence "<absent>".
        QCOMPARE(readFile(sidePath(e.newName)), vectorized ? BookFileShapes::kSegments : QByteArray("<absent>"));
        if (rename) {
            QVERIFY(!QFile::exists(bookPath("book.txt")));
            QVERIFY(!QFile::exists(sidePath("book.txt")));
        }
        QCOMPARE(str(wait(m_storage->knowledgeBooks().getKnowledgeBooksMeta())[fromQString(e.newName)], "group"),
                 e.newGroup);
        // Only the vectorised rows were selected above, so the same flag says whether the name
        // should be in the selection now.
        QCOMPARE(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains(e.newName), vectorized);
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void renameKeepsVectorsAndReferences() {
        // Keeps R2 as it was, to show later that a role not using the renamed book is left alone.
        const QByteArray r2 = QByteArray::fromStdString(roles()[1].dump());
        const auto r = wait(Actions::saveEdit(editOf("a.txt", "x", {})));
        QCOMPARE(r.outcome, Actions::Outcome::Saved);
        QCOMPARE(readFile(bookPath("x.txt")), QByteArray("alpha"));
        // The side file still carries the name "a.txt" in its contents, which shows that it was
        // moved and not built again.
        QCOMPARE(readFile(sidePath("x.txt")), segments("a.txt"));
        QVERIFY(!QFile::exists(bookPath("a.txt")));
        QVERIFY(!QFile::exists(sidePath("a.txt")));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("x.txt"));
        QVERIFY(!wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("a.txt"));
        // " a.txt ,b.txt,a.txt" becomes "x.txt,b.txt,x.txt": both mentions are replaced and the
        // blanks go, but the order and the repeat stay.
        QCOMPARE(str(roles()[0], "enabled_knowledge_books"), QStringLiteral("x.txt,b.txt,x.txt"));
        QCOMPARE(QByteArray::fromStdString(roles()[1].dump()), r2);
        QVERIFY(r.eventBooksSaved);
        QCOMPARE(str(wait(m_storage->eventBooks().getEventBooks())[0]["events"][0], "knowledgeBook"),
                 QStringLiteral("x.txt"));
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void newTextDropsVectorsFirst() {
        const auto r = wait(Actions::saveEdit(editOf("a.txt", "a.txt", "new")));
        // Revectorize tells the caller that the text is saved but its vectors have to be made
        // again. The old ones are already gone, because they describe the former text, while the
        // book stays selected.
        QCOMPARE(r.outcome, Actions::Outcome::Revectorize);
        QVERIFY(!QFile::exists(sidePath("a.txt")));
        QCOMPARE(readFile(bookPath("a.txt")), QByteArray("new"));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("a.txt"));
    }

    // Combines both changes: the new name gets the new text and takes over the selection, but the
    // vectors of "alpha" must not follow it.
    void renameWithNewText() {
        const auto r = wait(Actions::saveEdit(editOf("a.txt", "x", "new")));
        QCOMPARE(r.outcome, Actions::Outcome::Revectorize);
        QCOMPARE(r.bookName, QStringLiteral("x.txt"));
        QCOMPARE(readFile(bookPath("x.txt")), QByteArray("new"));
        QVERIFY(!QFile::exists(sidePath("x.txt")));
        QVERIFY(!QFile::exists(bookPath("a.txt")));
        QVERIFY(!QFile::exists(sidePath("a.txt")));
        const QStringList selected = wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks());
        QVERIFY(selected.contains("x.txt"));
        QVERIFY(!selected.contains("a.txt"));
    }

    void failedAddKeepsTheOldBook() {
        // A folder in the way of the new name makes the add fail.
        QVERIFY(QDir().mkpath(bookPath("x.txt")));
        // Only the fact of a failure is checked, not its type or text.
        bool failed = false;
        try {
            wait(Actions::saveEdit(editOf("a.txt", "x", "new")));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // The old book, its vectors, its selection and the role's list are all as before. That
        // holds only while the new book is added before anything of the old one is removed or
        // rewritten, so this order must stay.
        QCOMPARE(readFile(bookPath("a.txt")), QByteArray("alpha"));
        QCOMPARE(readFile(sidePath("a.txt")), segments("a.txt"));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("a.txt"));
        QCOMPARE(str(roles()[0], "enabled_knowledge_books"), QStringLiteral(" a.txt ,b.txt,a.txt"));
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void overwriteTakesVectorsOrDropsThem() {
        // a over b: a's text and vectors; b stays selected.
        auto e = editOf("a.txt", "b", {});
        // Confirms that editOf() saw b.txt, so the save below really is an overwrite.
        QVERIFY(e.targetExists);
        wait(Actions::saveEdit(e));
        QCOMPARE(readFile(bookPath("b.txt")), QByteArray("alpha"));
        // The contents name a.txt, so b's former vectors were replaced together with its text.
        QCOMPARE(readFile(sidePath("b.txt")), segments("a.txt"));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("b.txt"));
        // c (no vectors) over b: b's old vectors would belong to another text.
        wait(Actions::saveEdit(editOf("c.txt", "b", {})));
        QCOMPARE(readFile(bookPath("b.txt")), QByteArray("gamma"));
        QVERIFY(!QFile::exists(sidePath("b.txt")));
        QVERIFY(wait(m_storage->knowledgeBooks().getSelectedKnowledgeBooks()).contains("b.txt"));
        QVERIFY(!QFile::exists(bookPath("c.txt")));
    }

    // A name that the naming rule changes is renamed even when nothing was typed.
    void importedNameFollowsTheRule() {
        QTemporaryDir source;
        QFile f(source.filePath("my notes.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine");
        f.close();
        // Adding a file keeps its name as it is, blank included. Only saving an edit applies the
        // naming rule.
        wait(m_storage->knowledgeBooks().addKnowledgeBook(source.filePath("my notes.txt"), QString()));
        prefs().setString("role_configs", R"([{"id":"1","name":"R1","enabled_knowledge_books":"my notes.txt"}])");
        // The title equals the old name, but the rule turns it into "my_notes.txt". Old and new
        // name differ, so this takes the rename path and updates the role as well.
        const auto r = wait(Actions::saveEdit(editOf("my notes.txt", "my notes.txt", {})));
        QCOMPARE(r.outcome, Actions::Outcome::Saved);
        QCOMPARE(readFile(bookPath("my_notes.txt")), QByteArray("mine"));
        QVERIFY(!QFile::exists(bookPath("my notes.txt")));
        QCOMPARE(str(roles()[0], "enabled_knowledge_books"), QStringLiteral("my_notes.txt"));
    }

    void createdBookLeavesNoTemporaryFolder() {
        wait(Actions::addFromText("n.txt", "text", QStringLiteral("g")));
        QCOMPARE(readFile(bookPath("n.txt")), QByteArray("text"));
        bool failed = false;
        try {
            // A name ending in ".vector.json" is refused, since that ending belongs to the side
            // files and the library does not list such files as books.
            wait(Actions::addFromText("x.vector.json", "text", std::nullopt));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // Checked after one add that worked and one that failed, so the temporary folder has to be
        // removed on both paths.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
};

KOVRA_TEST_MAIN(TestKnowledgeBookActions)
#include "tst_knowledge_book_actions.moc"
