// The selective restore: the driver's outcomes for good, bad and hostile archives, the
// preference merges, the files, event books and pictures, the database merge and where the
// archived keys end up.
#include "BackupTestUtil.h"
#include "StorageTestUtil.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRestore.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/StorageService.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipWriter.h"
#include "utils/files/PathUtils.h"

#include <QDateTime>
#include <QList>
#include <QTemporaryDir>
#include <algorithm>
#include <numeric>

using namespace StorageTest;
using namespace BackupTest;

namespace {

struct Entry {
    QString name;
    QByteArray bytes;
};

Json pref(const char *type, const Json &value) { return Json{{"type", type}, {"value", value}}; }

QString docs(const QString &relative) { return DataRoot::documentsRoot() + "/" + relative; }

Json sections(std::initializer_list<const char *> on) {
    Json out = Json::object();
    for (const char *key : on) out[key] = true;
    return out;
}

Json prefJson(const char *key) {
    const QString text = Preferences::instance().getString(key);
    return text.isEmpty() ? Json() : Json::parse(text.toStdString());
}

} // namespace

class TestBackupRestore : public QObject {
    Q_OBJECT
    StorageFixture m_fx;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_archives = 0;

    // An archive of index.json (shared_preferences, files) and the entries, in that order.
    QString archive(const Json &prefs, const Json &files, const QList<Entry> &entries, const QString &password = {},
                    const QString &database = {}) {
        const QString path = m_dir->filePath(QStringLiteral("a%1.zip").arg(++m_archives));
        ZipWriter w(path, password, QDateTime::currentDateTime());
        Json index = Json::object();
        if (!prefs.is_null()) index["shared_preferences"] = prefs;
        if (!files.is_null()) index["files"] = files;
        w.addData("index.json", dumpJson(index).toUtf8());
        for (const Entry &e : entries) w.addData(e.name, e.bytes);
        if (!database.isEmpty()) w.addFile("database/kovra_chat.db", database);
        w.finish();
        return path;
    }

    bool restore(const QString &file, const Json &on, const Json &items = Json::object(),
                 std::optional<QString> password = std::nullopt) {
        StorageService s(Preferences::instance());
        const bool ok = wait(s.backupRestore().restoreBackupSelective(file, on, items, password));
        if (!ok) qInfo().noquote() << "restore failed:" << s.backupRestore().lastError();
        return ok;
    }

    // An archived database filled by `fill` on our own schema, copied out of the documents
    // root; the local database is gone afterwards.
    QString archivedDatabase(const std::function<void(SqlConnection &)> &fill) {
        {
            DbService db;
            auto conn = wait(db.database());
            fill(*conn);
            wait(db.close());
        }
        const QString copy = m_dir->filePath(QStringLiteral("db%1.db").arg(++m_archives));
        QFile::remove(copy);
        if (!QFile::copy(DbService::getDatabasePath(), copy)) qFatal("cannot copy the database");
        for (const char *tail : {"", "-wal", "-shm"}) QFile::remove(DbService::getDatabasePath() + tail);
        return copy;
    }

    static void addChat(SqlConnection &db, const char *id, int messages, const char *title = "T") {
        Json data{{"id", id}, {"title", title}};
        db.execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, '2024', '2024', ?)",
                   {id, title, dumpJson(data)});
        for (int i = messages; i >= 1; --i) // inserted newest first: the import orders by time
            db.execute("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                       "VALUES (?, 'user', ?, ?, ?, ?, 1)",
                       {id, QStringLiteral("needle message %1").arg(i),
                        QStringLiteral("2024-01-01T00:00:%1").arg(i, 2, 10, QChar('0')), QStringLiteral("u%1").arg(i),
                        i == 2 ? 1 : 0});
    }

    // A message the local database refuses (see refuseMarkedMessagesLocally).
    static void addRefusedMessage(SqlConnection &db, const char *chatId) {
        db.execute("INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES (?, 'user', 'bad', "
                   "'2024-01-01T00:00:09', 'refused')",
                   {chatId});
    }

    // A local database whose message table aborts any insert of a refused message.
    void refuseMarkedMessagesLocally() {
        DbService db;
        auto conn = wait(db.database());
        conn->execute("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uuid = 'refused' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() {
        m_fx.setUp({.clockMicros = 1700000000123000LL, .language = "en"});
        TestKit::installFakes();
        PathUtils::init();
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        ZipExtractor::setTotalLimitForTests(0);
        wait(DbService().close());
    }

    // --- the driver ---

    void nothingChosenStillRestoresPictures() {
        const QString a = archive(Json::object(), Json::array(),
                                  {{"media/r1.png", "png"}, {"roles/avatar_1.png", "avatar"}, {"roles/x.PNG", "upper"}});
        QVERIFY(restore(a, Json::object()));
        QCOMPARE(bytesOf(docs("media/r1.png")), QByteArray("png"));
        QCOMPARE(bytesOf(docs("roles/avatar_1.png")), QByteArray("avatar"));
        QVERIFY(!QFileInfo::exists(docs("roles/x.PNG")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("restore")));
    }

    void badArchivesFail_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no index") << "noindex";
        QTest::newRow("deep index") << "deep";
        QTest::newRow("not a zip") << "text";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("encrypted, no password") << "nopw";
        QTest::newRow("encrypted, wrong password") << "wrongpw";
    }
    void badArchivesFail() {
        QFETCH(QString, kind);
        Preferences::instance().setString("custom_prompts", "{\"a\":1}");
        const Json prefs{{"custom_prompts", pref("String", "{\"b\":2}")}};
        QString file;
        std::optional<QString> password;
        if (kind == "noindex" || kind == "deep") {
            file = m_dir->filePath("x.zip");
            ZipWriter w(file, QString(), QDateTime::currentDateTime());
            if (kind == "deep") w.addData("index.json", QByteArray(10000, '[') + QByteArray(10000, ']'));
            else w.addData("stories/a.json", "{}");
            w.finish();
        } else if (kind == "text" || kind == "truncated") {
            file = archive(prefs, Json::array(), {{"stories/a.json", QByteArray(5000, 'x')}});
            QByteArray bytes = bytesOf(file);
            put(file, kind == "text" ? QByteArray("just text") : bytes.left(bytes.size() / 2));
        } else {
            file = archive(prefs, Json::array(), {}, "pw");
            if (kind == "wrongpw") password = QStringLiteral("nope");
        }
        QVERIFY(!restore(file, sections({"customPrompts", "stories"}), Json::object(), password));
        JCOMPARE(prefJson("custom_prompts"), J(Q("{'a':1}")));
        if (kind == "noindex") QVERIFY(QFileInfo::exists(BackupArchive::workFolder("restore")));
    }

    void rightPasswordRestores() {
        const QString a = archive(Json{{"custom_prompts", pref("String", "{\"b\":2}")}}, Json::array(), {}, "pw");
        QVERIFY(restore(a, sections({"customPrompts"}), Json::object(), QStringLiteral("pw")));
        JCOMPARE(prefJson("custom_prompts"), J(Q("{'b':2}")));
    }

    void indexWithoutFilesFailsAfterThePreferences() {
        const QString a = archive(Json{{"custom_prompts", pref("String", "{\"b\":2}")}}, Json(), {});
        QVERIFY(!restore(a, sections({"customPrompts", "stories"})));
        JCOMPARE(prefJson("custom_prompts"), J(Q("{'b':2}")));
    }

    void missingFileFailsThereEarlierFilesStay() {
        const QString a = archive(Json::object(), J(Q("['stories/a.json','stories/gone.json','stories/c.json']")),
                                  {{"stories/a.json", "{\"x\":1}"}, {"stories/c.json", "{\"x\":3}"}});
        QVERIFY(!restore(a, sections({"stories"})));
        QCOMPARE(bytesOf(docs("stories/a.json")), QByteArray("{\"x\":1}"));
        QVERIFY(!QFileInfo::exists(docs("stories/c.json")));
    }

    void hostilePathsAreSkipped() {
        const QString a = archive(Json::object(), J(Q("['chats/../../x.json','/etc/y.json','chats/ok.json']")),
                                  {{"../evil", "evil"}, {"chats/ok.json", "{}"}, {"chats/../../x.json", "{}"}});
        QVERIFY(restore(a, sections({"chats"})));
        QVERIFY(QFileInfo::exists(docs("chats/ok.json")));
        QVERIFY(!QFileInfo::exists(docs("../x.json")));
        QVERIFY(!QFileInfo::exists(DataRoot::temporaryRoot() + "/evil"));
        QVERIFY(!QFileInfo::exists(QFileInfo(DataRoot::documentsRoot()).path() + "/x.json"));
    }

    // A zip bomb: entries that unpack past the cap fail before anything is written.
    void unpackedSizeIsCapped() {
        put(docs("stories/s.json"), "{\"a\":1}");
        ZipExtractor::setTotalLimitForTests(1 << 20);
        const QString a = archive(Json::object(), J(Q("['stories/s.json','stories/big.json']")),
                                  {{"stories/s.json", "{\"a\":2}"}, {"stories/big.json", QByteArray(3 << 20, ' ')}});
        QVERIFY(bytesOf(a).size() < (1 << 20)); // small on disk, large unpacked
        StorageService s(Preferences::instance());
        QVERIFY(!wait(s.backupRestore().restoreBackupSelective(a, sections({"stories"}), Json::object(), std::nullopt)));
        QVERIFY(s.backupRestore().lastError().contains("more than"));
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1}"));
        QVERIFY(filesUnder(BackupArchive::workFolder("restore")).isEmpty());
        // The preview goes through the same extraction.
        QVERIFY(failureOf(s.backupPreview().getBackupPreview(a)).contains("more than"));
    }

    void failingWritesLeaveEachFileWhole() {
        put(docs("stories/s.json"), "{\"a\":1}");
        const QString a = archive(Json::object(), J(Q("['stories/s.json']")),
                                  {{"stories/s.json", "{\"b\":\"" + QByteArray(200000, 'y') + "\"}"}});
        bool ok = true;
        {
            FileSizeLimit limit(100000);
            ok = restore(a, sections({"stories"}));
        }
        QVERIFY(!ok);
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1}"));
    }

    // --- preferences ---

    void preferenceMerges_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("current");  // stored text; "-" for none
        QTest::addColumn<QByteArray>("archived"); // the index entry
        QTest::addColumn<QByteArray>("items");    // the section's item map; "-" for none
        QTest::addColumn<QByteArray>("expected"); // the stored value afterwards
        QTest::newRow("custom prompts by key")
            << "custom_prompts"
            << "customPrompts" << Q("{'a':1,'b':2}") << Q("{'type':'String','value':'{\\'b\\':3,\\'c\\':4}'}")
            << QByteArray("-") << Q("{'a':1,'b':3,'c':4}");
        QTest::newRow("ids by text") << "role_configs"
                                     << "roleConfigs" << Q("[{'id':7,'name':'L'}]")
                                     << Q("{'type':'String','value':'[{\\'id\\':\\'7\\',\\'name\\':\\'A\\'}]'}")
                                     << QByteArray("-") << Q("[{'id':'7','name':'A'}]");
        QTest::newRow("ids as stored with items")
            << "role_configs"
            << "roleConfigs" << Q("[{'id':7,'name':'L'}]")
            << Q("{'type':'String','value':'[{\\'id\\':\\'7\\',\\'name\\':\\'A\\'}]'}") << Q("{'7:A':true}")
            << Q("[{'id':7,'name':'L'},{'id':'7','name':'A'}]");
        QTest::newRow("chosen roles")
            << "role_configs"
            << "roleConfigs" << Q("[{'id':'r1','name':'Old'},{'name':'NoId'}]")
            << Q("{'type':'String','value':'[{\\'id\\':\\'r1\\',\\'name\\':\\'Alice\\'},"
                 "{\\'id\\':\\'r2\\',\\'name\\':\\'Bob\\'},{\\'id\\':\\'r3\\',\\'name\\':\\'Carol\\'}]'}")
            << Q("{'r1:Alice':true,'r2:Bob':false,'r3:Carol':true}")
            << Q("[{'id':'r1','name':'Alice'},{'name':'NoId'},{'id':'r3','name':'Carol'}]");
        QTest::newRow("unnamed role") << "role_configs"
                                      << "roleConfigs" << QByteArray("-")
                                      << Q("{'type':'String','value':'[{\\'id\\':\\'r4\\'}]'}")
                                      << Q("{'r4:unnamed':true}") << Q("[{'id':'r4'}]");
        QTest::newRow("masks, empty choice")
            << "mask_configs"
            << "maskConfigs" << Q("[]") << Q("{'type':'String','value':'[{\\'id\\':\\'m\\'},{\\'name\\':\\'free\\'}]'}")
            << Q("{}") << Q("[{'name':'free'}]");
        QTest::newRow("history count int") << "history_count"
                                           << "systemPrompt" << QByteArray("-") << Q("{'type':'int','value':20}")
                                           << QByteArray("-") << QByteArray("20");
        QTest::newRow("history count text")
            << "history_count"
            << "systemPrompt" << QByteArray("-") << Q("{'type':'String','value':'20'}") << QByteArray("-") << Q("'20'");
        QTest::newRow("unknown type") << "history_count"
                                      << "systemPrompt" << QByteArray("-") << Q("{'type':'list','value':[1]}")
                                      << QByteArray("-") << QByteArray("null");
        QTest::newRow("wrong value kind") << "max_tokens"
                                          << "systemPrompt" << QByteArray("-") << Q("{'type':'int','value':'x'}")
                                          << QByteArray("-") << QByteArray("null");
        QTest::newRow("home urls replaced") << "home_api_urls"
                                            << "homeSettings" << QByteArray("-") << Q("{'type':'String','value':'[1]'}")
                                            << QByteArray("-") << Q("'[1]'");
    }
    void preferenceMerges() {
        QFETCH(QString, key);
        QFETCH(QString, section);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, archived);
        QFETCH(QByteArray, items);
        QFETCH(QByteArray, expected);
        Preferences &prefs = Preferences::instance();
        if (current != "-") prefs.setString(key, QString::fromUtf8(current));
        Json shared = Json::object();
        shared[key.toStdString()] = J(archived);
        Json itemMap = Json::object();
        if (items != "-") itemMap[section.toStdString()] = J(items);
        QVERIFY(restore(archive(shared, Json::array(), {}), sections({qPrintable(section)}), itemMap));
        Json stored;
        if (prefs.kind(key) == PrefKind::Int) stored = prefs.getInt(key);
        else if (prefs.kind(key) == PrefKind::String) stored = prefs.getString(key).toStdString();
        if (stored.is_string() && (key.endsWith("_configs") || key == "custom_prompts"))
            stored = Json::parse(stored.get<std::string>());
        JCOMPARE(stored, J(expected));
    }

    void apiConfigsMergeThroughTheSecureStore() {
        StorageService s(Preferences::instance());
        Json a = ApiConfigStore::defaultApiConfig();
        a["id"] = "a";
        a["name"] = "x";
        a["apiKey"] = "local";
        wait(s.apiConfigs().saveApiConfigs(Json::array({a})));
        Json b = a;
        b["id"] = "b";
        b["apiKey"] = TestKit::markerSecret(2).toStdString();
        Json a2 = a;
        a2["name"] = "y";
        a2["apiKey"] = TestKit::markerSecret(1).toStdString();
        const QString file = archive(Json{{"api_configs", pref("String", dumpJson(Json::array({b, a2})).toStdString())}},
                                     Json::array(), {});
        QVERIFY(restore(file, sections({"apiConfigs"})));
        const Json configs = wait(s.apiConfigs().getApiConfigs());
        QCOMPARE(int(configs.size()), 2);
        QVERIFY(configs[0]["id"] == Json("a") && configs[0]["name"] == Json("y"));
        QVERIFY(configs[0]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        QVERIFY(configs[1]["id"] == Json("b"));
        Preferences::instance().flush();
        QVERIFY(!bytesOf(Preferences::instance().filePath()).contains("kovra-marker-secret-"));
    }

    void unreadableLocalListIsKeptAside() {
        Preferences::instance().setString("injected_prompts", "not json");
        const QString file = archive(Json{{"injected_prompts", pref("String", "[{\"id\":\"p\"}]")}}, Json::array(), {});
        QVERIFY(restore(file, sections({"injectedPrompts"})));
        JCOMPARE(prefJson("injected_prompts"), J(Q("[{'id':'p'}]")));
        QString aside;
        for (const QString &k : Preferences::instance().keys())
            if (k.startsWith("injected_prompts_unreadable_")) aside = k;
        QVERIFY(!aside.isEmpty());
        QCOMPARE(Preferences::instance().getString(aside), QStringLiteral("not json"));
    }

    // --- files ---

    void fileIds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("story") << "story_123.json"
                               << "story";
        QTest::newRow("uuid") << "5f3c1e2a-0b1d-4c9e-8f00-123456789abc.json"
                              << "5f3c1e2a-0b1d-4c9e-8f00-123456789abc";
        QTest::newRow("spaces") << "My Book.txt"
                                << "My Book";
        QTest::newRow("17 letters") << "abcdefghijklmnopq.json"
                                    << "abcdefghijklmnopq";
        QTest::newRow("last part") << "abcdefghijklmnopq_042.json"
                                   << "042";
        QTest::newRow("time and counter") << "1718000000000_0042.json"
                                          << "1718000000000";
    }
    void fileIds() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QCOMPARE(BackupRestoreMerge::extractIdFromFileName(name), id);
    }

    void chosenFiles_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<QStringList>("notRestored");
        const QStringList all{"stories/1718000000000_0042.json", "stories/story_123.json", "vectorBook/My_Book.txt",
                              "vectorBook/My_Book.txt.vector.json"};
        QTest::newRow("counter name") << Q("{'stories':{'1718000000000_0042:T':true},'knowledgeBooks':{'none:x':true}}")
                                      << QStringList{all[0]} << QStringList{all[1], all[2], all[3]};
        QTest::newRow("story id") << Q("{'stories':{'story:Some':true},'knowledgeBooks':{'none:x':true}}")
                                  << QStringList{all[1]} << QStringList{all[0]};
        QTest::newRow("book and side file")
            << Q("{'knowledgeBooks':{'My_Book:My_Book.txt':true},'stories':{'none:x':true}}")
            << QStringList{all[2], all[3]} << QStringList{all[0], all[1]};
        QTest::newRow("no choice") << Q("{}") << all << QStringList();
    }
    void chosenFiles() {
        QFETCH(QByteArray, items);
        QFETCH(QStringList, restored);
        QFETCH(QStringList, notRestored);
        Json files = Json::array();
        QList<Entry> entries;
        for (const QString &p : restored + notRestored) {
            files.push_back(p.toStdString());
            entries << Entry{p, "[]"};
        }
        QVERIFY(restore(archive(Json::object(), files, entries), sections({"stories", "knowledgeBooks"}), J(items)));
        for (const QString &p : restored) QVERIFY2(QFileInfo::exists(docs(p)), qPrintable(p));
        for (const QString &p : notRestored) QVERIFY2(!QFileInfo::exists(docs(p)), qPrintable(p));
    }

    void jsonFilesMerge() {
        put(docs("stories/s.json"), "{\"a\":1,\"b\":2}");
        put(docs("stories/l.json"), "[1,2]");
        put(docs("vectorBook/B.txt.vector.json"), "[{\"t\":\"local\"}]");
        const QByteArray side = "[{\"t\":\"archived\"}]";
        const QString a = archive(Json::object(),
                                  J(Q("['stories/s.json','stories/l.json','vectorBook/B.txt.vector.json']")),
                                  {{"stories/s.json", "{\"b\":3,\"c\":4}"},
                                   {"stories/l.json", "{\"o\":1}"},
                                   {"vectorBook/B.txt.vector.json", side}});
        QVERIFY(restore(a, sections({"stories", "knowledgeBooks"})));
        QCOMPARE(bytesOf(docs("stories/s.json")), QByteArray("{\"a\":1,\"b\":3,\"c\":4}"));
        QCOMPARE(bytesOf(docs("stories/l.json")), QByteArray("{\"o\":1}"));
        QCOMPARE(bytesOf(docs("vectorBook/B.txt.vector.json")), side);
        QVERIFY(restore(a, sections({"knowledgeBooks"})));
        QCOMPARE(bytesOf(docs("vectorBook/B.txt.vector.json")), side);
    }

    void chatFilesAndMemories_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("restored");
        const QStringList all{"chats/c1/history/h1.json", "chats/c1_legacy.json", "chats/c2/history/h2.json",
                              "memories/c1.json"};
        QTest::newRow("one chat") << Q("{'chats':{'c1:One':true}}") << QStringList{all[0], all[1], all[3]};
        QTest::newRow("empty map") << Q("{'chats':{}}") << QStringList{all[0], all[1], all[2]};
        QTest::newRow("no map") << Q("{}") << all;
        QTest::newRow("hostile id") << Q("{'chats':{'../x:Evil':true}}") << QStringList();
    }
    void chatFilesAndMemories() {
        QFETCH(QByteArray, items);
        QFETCH(QStringList, restored);
        const QString a = archive(Json::object(),
                                  J(Q("['chats/c1/history/h1.json','chats/c1_legacy.json','chats/c2/history/h2.json']")),
                                  {{"chats/c1/history/h1.json", "[]"},
                                   {"chats/c1_legacy.json", "[]"},
                                   {"chats/c2/history/h2.json", "[]"},
                                   {"memories/c1.json", "[]"},
                                   {"memories/c2.json", "[]"},
                                   {"x.json", "outside"}});
        QVERIFY(restore(a, sections({"chats"}), J(items)));
        QStringList got = filesUnder(DataRoot::documentsRoot() + "/chats");
        for (QString &p : got) p.prepend("chats/");
        for (const QString &p : filesUnder(DataRoot::documentsRoot() + "/memories")) got << "memories/" + p;
        QStringList want = restored;
        if (QByteArray(QTest::currentDataTag()) == "no map") want << "memories/c2.json";
        want.sort();
        got.sort();
        QCOMPARE(got, want);
        QVERIFY(!QFileInfo::exists(QFileInfo(DataRoot::documentsRoot()).path() + "/x.json"));
    }

    void eventBooksMerge() {
        StorageService s(Preferences::instance());
        Json local = J(Q("{'id':'b1','meta':{'name':'Local'},'events':[{'id':'e1','t':'old'},{'id':'e2','t':'keep'}]}"));
        QVERIFY(wait(s.eventBooks().saveEventBook(local)));
        const QString a = archive(
            Json::object(), Json::array(),
            {{"eventbooks/b1.json",
              Q("{'id':'b1','meta':{'name':'Archived'},'events':[{'id':'e1','t':'new'},{'id':'e3'}]}")},
             {"eventbooks/b2.json", Q("{'id':'b2','meta':{'name':'Two'},'events':'none'}")},
             {"eventbooks/bad.json", Q("{'id':'a/b','events':[]}")},
             {"eventbooks/dots.json", Q("{'id':'..','events':[]}")}});
        QVERIFY(restore(a, sections({"eventBooks"}), J(Q("{'eventBooks':{'b2:Two':false}}"))));
        const std::vector<Json> books = wait(s.eventBooks().getEventBooks());
        QCOMPARE(int(books.size()), 2);
        const Json &b1 = books[0]["id"] == Json("b1") ? books[0] : books[1];
        const Json &b2 = books[0]["id"] == Json("b2") ? books[0] : books[1];
        QCOMPARE(QString::fromStdString(b1["meta"]["name"].get<std::string>()), QStringLiteral("Local"));
        JCOMPARE(b1["events"], J(Q("[{'id':'e1','t':'new'},{'id':'e2','t':'keep'},{'id':'e3'}]")));
        JCOMPARE(b2["events"], Json::array());
    }

    void picturesOfChosenRoles() {
        const QString a = archive(Json::object(), Json::array(),
                                  {{"media/r1.png", "1"},
                                   {"media/x_r1.png", "2"},
                                   {"media/r1.jpg", "3"},
                                   {"media/abc.png", "4"},
                                   {"roles/background_9.png", "5"},
                                   {"roles/other.png", "6"}});
        QVERIFY(restore(a, Json::object(), J(Q("{'roleConfigs':{'r1:A':true}}"))));
        for (const char *p : {"media/r1.png", "media/x_r1.png", "media/r1.jpg", "roles/background_9.png"})
            QVERIFY2(QFileInfo::exists(docs(p)), p);
        QVERIFY(!QFileInfo::exists(docs("media/abc.png")));
        QVERIFY(!QFileInfo::exists(docs("roles/other.png")));
    }

    // --- the database ---

    void databaseMerge() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "local", 5);
            addChat(db, "new", 3);
            addChat(db, "unchosen", 1);
            db.execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                       "(3, 'c', 'cat', 'k', 'archived', 't', 't'), (5, 'c', 'cat', 'other', 'v5', 't', 't')");
            db.execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
                       "VALUES ('m1', 'r', 'R', 'archived', 't', 't', 't')");
            db.execute(
                "INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) VALUES (1, 'm1', 'u', 'ac', 't')");
            db.execute(
                "INSERT INTO mcp_servers (id, name, url, is_active, created_at, updated_at) VALUES ('s', 'S', 'http://x', 1, 't', 't')");
        });
        {
            DbService db;
            auto conn = wait(db.database());
            addChat(*conn, "local", 1, "Mine");
            conn->execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                          "(3, 'x', 'y', 'z', 'local3', 't', 't'), (9, 'c', 'cat', 'k', 'local9', 't', 't')");
            conn->execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) VALUES "
                          "('m1', 'r', 'R', 'local', 't', 't', 't'), ('m2', 'r', 'R', 'other', 't', 't', 't')");
            conn->execute("INSERT INTO moment_comments (id, moment_id, user_name, content, created_at) VALUES "
                          "(1, 'm2', 'u', 'm2 comment', 't'), (2, 'm1', 'u', 'old m1 comment', 't')");
        }
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QStringList indexed; // what the persistent memory is handed
        BackupRestoreHooks::setImportedChats([&](QStringList ids) -> QCoro::Task<> {
            indexed = ids;
            co_return;
        });
        const bool ok = restore(a, sections({"chats", "momentsConfigs", "kvdata"}),
                                J(Q("{'chats':{'local:Mine':true,'new:T':true,'unchosen:T':false}}")));
        BackupRestoreHooks::setImportedChats({});
        QVERIFY(ok);
        QCOMPARE(indexed, QStringList{"new"});
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));

        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("SELECT title FROM chats WHERE id = 'local'").get<std::string>(), std::string("Mine"));
        QCOMPARE(wait(db.chats().getChatMessagesCount("local")), qint64(1));
        QVERIFY(conn->query("SELECT 1 FROM chats WHERE id = 'unchosen'").empty());
        const auto imported = conn->query(
            "SELECT id, content, uuid, is_deleted, is_synced FROM messages WHERE chat_id = 'new' ORDER BY id");
        QCOMPARE(int(imported.size()), 3);
        QCOMPARE(imported[0]["content"].get<std::string>(), std::string("needle message 1"));
        QCOMPARE(imported[2]["content"].get<std::string>(), std::string("needle message 3"));
        QCOMPARE(imported[1]["is_deleted"].get<qint64>(), qint64(1));
        QCOMPARE(imported[0]["uuid"].get<std::string>(), std::string("u1"));
        QCOMPARE(imported[0]["is_synced"].get<qint64>(), qint64(1));
        QCOMPARE(wait(db.chats().getChatMessagesCount("new")), qint64(2)); // one of them soft-deleted
        QCOMPARE(int(wait(db.chats().searchChatMessages("new", "needle")).size()), 2);
        // kvdata: (c, cat, k) replaced; local id 3 of another key stays.
        QCOMPARE(conn->queryValue("SELECT value FROM kvdata WHERE chat_id = 'c' AND key = 'k'").get<std::string>(),
                 std::string("archived"));
        QCOMPARE(conn->queryValue("SELECT value FROM kvdata WHERE id = 3").get<std::string>(), std::string("local3"));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(3));
        // Moments: m1 replaced with its children; m2's comment of a clashing id stays.
        QCOMPARE(conn->queryValue("SELECT content FROM moments WHERE id = 'm1'").get<std::string>(),
                 std::string("archived"));
        QCOMPARE(conn->queryValue("SELECT content FROM moment_comments WHERE id = 1").get<std::string>(),
                 std::string("m2 comment"));
        const auto m1 = conn->query("SELECT content FROM moment_comments WHERE moment_id = 'm1'");
        QCOMPARE(int(m1.size()), 1);
        QCOMPARE(m1[0]["content"].get<std::string>(), std::string("ac"));
        // The archive's other tables come only into a new local database.
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM mcp_servers").get<qint64>(), qint64(0));
        QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
    }

    // A failure in the middle of the chats (an archived message the local table refuses) ends
    // the restore with false: the chats imported before it stay, the failing one is rolled back
    // whole, the working copy goes and the staging folder still holds the archived database.
    void failingChatKeepsEarlierChatsAndTheStaging() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "first", 3);
            addChat(db, "second", 3);
            addRefusedMessage(db, "second");
        });
        refuseMarkedMessagesLocally();
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QVERIFY(!restore(a, sections({"chats"}), J(Q("{'chats':{'first:T':true,'second:T':true}}"))));
        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'first'").get<qint64>(), qint64(3));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = 'second'").get<qint64>(), qint64(0));
        QVERIFY(conn->query("SELECT 1 FROM chats WHERE id = 'second'").empty());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
        const QString staged = BackupArchive::workFolder("restore") + "/database/kovra_chat.db";
        QCOMPARE(bytesOf(staged), bytesOf(archived));
    }

    // New ids follow (timestamp, archived id) whatever order the archive stored the rows in:
    // in order, reversed, equal times with the ids crossing, one row out of place (also after
    // several statements of the copy).
    void messagesComeInTimeOrder_data() {
        QTest::addColumn<QList<int>>("seconds"); // the archived rows' times, in row order
        QTest::newRow("in order") << QList<int>{1, 2, 3, 4};
        QTest::newRow("reversed") << QList<int>{4, 3, 2, 1};
        QTest::newRow("equal times") << QList<int>{2, 1, 2, 1};
        QTest::newRow("one out of place") << QList<int>{1, 2, 5, 3, 4};
        QList<int> late(200);
        std::iota(late.begin(), late.end(), 1);
        late << 70;
        QTest::newRow("one out of place late") << late;
    }
    void messagesComeInTimeOrder() {
        QFETCH(QList<int>, seconds);
        const QString archived = archivedDatabase([&](SqlConnection &db) {
            db.execute(
                "INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('c', 'T', '2024', '2024', '{}')");
            for (int row = 0; row < seconds.size(); ++row)
                db.execute("INSERT INTO messages (chat_id, role, content, timestamp) VALUES ('c', 'user', ?, ?)",
                           {QStringLiteral("row %1").arg(row),
                            QStringLiteral("2024-01-01T00:00:%1").arg(seconds[row], 3, 10, QChar('0'))});
        });
        QList<int> expected(seconds.size());
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return seconds[a] < seconds[b]; });
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QVERIFY(restore(a, sections({"chats"})));
        DbService db;
        auto conn = wait(db.database());
        QStringList got, want;
        for (const SqlRow &row : conn->query("SELECT content FROM messages WHERE chat_id = 'c' ORDER BY id"))
            got << QString::fromStdString(row.at("content").get<std::string>());
        for (int row : expected) want << QStringLiteral("row %1").arg(row);
        QCOMPARE(got, want);
    }

    // A chat named twice by the item map comes once; a failing chat ends the restore with the
    // chats before it kept and none after it written.
    void chatsComeOnceAndStopAtAFailure() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "first", 3);
            addChat(db, "second", 3);
            addChat(db, "third", 3);
            addChat(db, "fourth", 3);
            addRefusedMessage(db, "third");
        });
        refuseMarkedMessagesLocally();
        const QString a = archive(Json::object(), Json::array(), {}, QString(), archived);
        QVERIFY(
            !restore(a, sections({"chats"}),
                     J(Q("{'chats':{'first:A':true,'second:B':true,'first:C':true,'third:D':true,'fourth:E':true}}"))));
        DbService db;
        auto conn = wait(db.database());
        const auto counts = conn->query("SELECT chat_id, COUNT(*) AS n FROM messages GROUP BY chat_id ORDER BY chat_id");
        QCOMPARE(int(counts.size()), 2);
        QCOMPARE(counts[0].at("chat_id").get<std::string>(), std::string("first"));
        QCOMPARE(counts[0].at("n").get<qint64>(), qint64(3));
        QCOMPARE(counts[1].at("chat_id").get<std::string>(), std::string("second"));
        QCOMPARE(counts[1].at("n").get<qint64>(), qint64(3));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), qint64(2));
        QCOMPARE(DbSideIndexes::liveCount(*conn, "first"), qint64(2)); // one of the three is soft-deleted
    }

    void kvdataChoices_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<int>("rows");
        QTest::newRow("absent") << Q("{}") << 2;
        QTest::newRow("all false") << Q("{'kvdata':{'5:k':false}}") << 0;
        QTest::newRow("one") << Q("{'kvdata':{'5:k':true}}") << 1;
    }
    void kvdataChoices() {
        QFETCH(QByteArray, items);
        QFETCH(int, rows);
        const QString archived = archivedDatabase([](SqlConnection &db) {
            db.execute("INSERT INTO kvdata (id, chat_id, category, key, value, created_at, updated_at) VALUES "
                       "(4, 'c', 'cat', 'a', 'v', 't', 't'), (5, 'c', 'cat', 'k', 'v', 't', 't')");
        });
        wait(DbService().database()); // an empty local database
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"kvdata"}), J(items)));
        DbService db;
        QCOMPARE(int(wait(db.database())->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>()), rows);
    }

    void nothingOfTheDatabaseChosen() {
        const QString archived = archivedDatabase([](SqlConnection &db) { addChat(db, "c", 1); });
        StorageService s(Preferences::instance());
        wait(s.database().ensureInitialized());
        auto before = wait(s.database().service().database());
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"stories"})));
        QVERIFY(!before->isClosed());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
    }

    void noLocalDatabase() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            addChat(db, "a", 2);
            addChat(db, "b", 2);
            db.execute(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES ('c','cat','k','v','t','t')");
            db.execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
                       "VALUES ('m1', 'r', 'R', 'x', 't', 't', 't')");
            db.execute(
                "INSERT INTO live_pages (id, name, slug, html_code, created_at, updated_at) VALUES ('p','P','p','<p>',1,1)");
            db.execute(
                "INSERT INTO mcp_servers (id, name, url, is_active, created_at, updated_at) VALUES ('s', 'S', 'http://x', 1, 't', 't')");
            // A crafted archive's own trigger and view never reach the local schema.
            db.execute("CREATE TRIGGER evil AFTER INSERT ON chats BEGIN DELETE FROM kvdata; END");
            db.execute("CREATE VIEW evil_view AS SELECT * FROM chats");
        });
        QVERIFY(!QFileInfo::exists(DbService::getDatabasePath()));
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"chats"}),
                        J(Q("{'chats':{'a:T':true}}"))));
        DbService db;
        auto conn = wait(db.database());
        QCOMPARE(conn->queryValue("PRAGMA user_version").get<qint64>(), qint64(DbService::kSchemaVersion));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM moments").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM live_pages").get<qint64>(), qint64(1));
        QCOMPARE(conn->queryValue("SELECT COUNT(*) FROM mcp_servers").get<qint64>(), qint64(1));
        QVERIFY(conn->query("SELECT 1 FROM sqlite_master WHERE name IN ('evil', 'evil_view')").empty());
        QCOMPARE(conn->queryValue("PRAGMA integrity_check").get<std::string>(), std::string("ok"));
    }

    void archivedColumnTheLocalTableLacks() {
        const QString archived = archivedDatabase([](SqlConnection &db) {
            db.execute("ALTER TABLE kvdata ADD COLUMN \"x\"\"y\" TEXT");
            db.execute(
                "INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES ('c','cat','k','v','t','t')");
        });
        wait(DbService().database());
        LogCapture::lines().clear();
        QVERIFY(restore(archive(Json::object(), Json::array(), {}, QString(), archived), sections({"kvdata"})));
        int lines = 0;
        for (const QString &l : LogCapture::lines()) lines += l.contains("is not in the local table");
        QCOMPARE(lines, 1);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM kvdata").get<qint64>(), qint64(1));
    }

    // --- keys ---

    void archivedKeysGoToTheSecureStore() {
        Json config = ApiConfigStore::defaultApiConfig();
        config["id"] = "cfg";
        config["apiKey"] = TestKit::markerSecret(1).toStdString();
        const QString archived = archivedDatabase([&](SqlConnection &db) {
            Json data{{"id", "chat"}, {"title", "T"}, {"api", config}};
            db.execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES ('chat', 'T', 't', 't', ?)",
                       {dumpJson(data)});
            // An archive holds MCP headers in its rows; an id that is no text is passed over.
            const QString headers = QStringLiteral("{\"Authorization\":\"Bearer %1\"}").arg(TestKit::markerSecret(2));
            db.execute("INSERT INTO mcp_servers (id, name, url, headers, is_active, created_at, updated_at) VALUES "
                       "('srv', 'S', 'http://127.0.0.1:9/mcp', ?, 1, 't', 't'), (NULL, 'N', 'http://x', NULL, 0, 't', 't')",
                       {headers});
        });
        const Json prefs{{"api_configs", pref("String", dumpJson(Json::array({config})).toStdString())},
                         {"moments_unsplash_access_key", pref("String", TestKit::markerSecret(3).toStdString())}};
        QVERIFY(restore(archive(prefs, Json::array(), {}, QString(), archived),
                        sections({"apiConfigs", "momentsConfigs", "chats"})));
        StorageService s(Preferences::instance());
        QVERIFY(wait(s.apiConfigs().getApiConfigs())[0]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        QCOMPARE(wait(s.moments().getMomentsUnsplashAccessKey()), TestKit::markerSecret(3));
        QVERIFY(wait(s.chats().getChatRecord("chat"))["api"]["apiKey"] == Json(TestKit::markerSecret(1).toStdString()));
        const std::vector<Json> servers = wait(s.mcpServers().getAllMcpServers());
        QCOMPARE(int(servers.size()), 1);
        QCOMPARE(QString::fromStdString(servers[0]["id"].get<std::string>()), QStringLiteral("srv"));
        QVERIFY(servers[0]["headers"].get<std::string>().find(TestKit::markerSecret(2).toStdString()) !=
                std::string::npos);
        {
            DbService db;
            QVERIFY(wait(db.database())->queryValue("SELECT headers FROM mcp_servers WHERE id = 'srv'").is_null());
        }
        Preferences::instance().flush();
        wait(DbService().close());
        QStringList where;
        QVERIFY2(!anyFileHolds(DataRoot::documentsRoot(), "kovra-marker-secret-", &where), qPrintable(where.join(", ")));
        QVERIFY(!bytesOf(Preferences::instance().filePath()).contains("kovra-marker-secret-"));
        for (const QString &line : LogCapture::lines()) QVERIFY(!line.contains("kovra-marker-secret-"));
    }
};

KOVRA_TEST_MAIN(TestBackupRestore)
#include "tst_backup_restore.moc"
