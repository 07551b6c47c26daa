// The preview of a backup archive: its members, the items of each category, what an archive
// from elsewhere may hold, and the working folders afterwards.
#include "BackupTestUtil.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StorageTestUtil.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/StorageService.h"
#include "services/zip/ZipWriter.h"
#include "utils/files/PathUtils.h"

#include <QThreadPool>

using namespace StorageTest;
using namespace BackupTest;

namespace {

// Gives the names in the order the object yields them, so a comparison covers order as well as
// presence.
QStringList keysOf(const Json &map) {
    QStringList out;
    for (const auto &item : map.items()) out << QString::fromStdString(item.key());
    return out;
}

// An archive of the given entries (name, bytes), optionally with a database file.
QString craft(const QString &path, const QList<std::pair<QString, QByteArray>> &entries, const QString &database = {},
              const QString &password = {}) {
    // An empty password is the default, for a plain archive. Names are written as the caller gives
    // them, so a test can build archives that the app's own backup writer would not produce.
    ZipWriter w(path, password, QDateTime::currentDateTime());
    for (const auto &[name, bytes] : entries) w.addData(name, bytes);
    // The database is a path on disk, and whatever its file name, it is packed under the one name
    // the preview looks for. It need not be a real database, which the damaged cases use.
    if (!database.isEmpty()) w.addFile("database/kovra_chat.db", database);
    w.finish();
    return path;
}

// A database file of the archive's kind, filled by the statements.
QString database(const QString &path, const char *script) {
    auto db = SqlConnection::openPrivate(path);
    db->executeScript(script);
    // In DELETE mode SQLite keeps no write-ahead log, so all content lies in the one file that
    // craft() packs. The connection is closed before the file is read.
    db->executeScript("PRAGMA journal_mode=DELETE");
    db->close();
    return path;
}

// Tests append their INSERT statements to this text. Those name no columns, so the column order
// and count here must fit them: five values for chats, four for moments, seven for kvdata.
const char *kSchema = "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
                      "CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content TEXT, "
                      "timestamp TEXT, is_deleted INTEGER DEFAULT 0);"
                      "CREATE TABLE moments (id TEXT, role_id TEXT, role_name TEXT, content TEXT);"
                      "CREATE TABLE kvdata (id INTEGER PRIMARY KEY, chat_id TEXT, category TEXT, key TEXT, value TEXT, "
                      "created_at TEXT, updated_at TEXT);";

} // namespace

// Most tests craft an archive in the scratch folder, run the preview on it and compare the
// returned JSON. The first one makes its archive with the app's own backup writer instead. init()
// and cleanup() enclose each test and each data row, so every case starts from a new home and ends
// with a check of the working folders.
class TestBackupPreview : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Makes its own StorageService, which lives until the preview is complete. A failure is thrown
    // out of wait(), so tests that expect one use previewFailure() or catch it themselves.
    Json preview(const QString &archive, std::optional<QString> password = std::nullopt) {
        StorageService s(Preferences::instance());
        return wait(s.backupPreview().getBackupPreview(archive, password));
    }
    QString previewFailure(const QString &archive, std::optional<QString> password = std::nullopt) {
        StorageService s(Preferences::instance());
        return failureOf(s.backupPreview().getBackupPreview(archive, password));
    }

private slots:
    void initTestCase() {
        LogCapture::install();
        GlobalLocalizationService::instance().initialize();
    }
    // Expected names such as "Unnamed API" are English, so the language is set again for each
    // test; a test that stops while Chinese is active doesn't spoil the next one. The scratch
    // folder is replaced too, which deletes the former one with its archives.
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        KeyVault::replace(std::make_unique<MemoryVault>());
        PathUtils::init();
        TestKit::switchLanguage("en");
        m_dir = std::make_unique<QTemporaryDir>();
    }
    // Runs after failed previews as well, so a refused archive must also leave neither the
    // unpacked files nor the temporary database folder behind. The database is closed here, before
    // the next init() sets a new home.
    void cleanup() {
        wait(DbService().close());
        BackupArchive::removeTemporaryArchives();
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("preview")));
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("temp_db")));
    }

    // Our own archive end to end, with a password.
    void previewOfOurBackup() {
        StorageService s(Preferences::instance());
        // The second entry is empty on purpose: it is still listed, with the fallback name and an
        // empty address. Its id is its position in the list, "1".
        Preferences::instance().setString("home_api_urls", Q("[{'name':'Hub','url':'https://h.invalid'},{}]"));
        // One prompt has only a title, the other only a name. The preview copies the title into
        // the missing name, but does not invent a title for the second.
        Preferences::instance().setString("injected_prompts", Q("[{'id':'p1','title':'T'},{'id':'p2','name':'N'}]"));
        Preferences::instance().setInt("moments_max_chat_records", 7);
        Json chat = J(Q(
            "{'id':'db-chat','title':'In DB','role':{'name':'Alice'}, 'messages':[{'role':'user','content':'hi'},{'role':'assistant','content':'yo'}]}"));
        wait(s.chats().saveChatRecord(chat));
        wait(s.apiConfigs().saveApiConfigs(Json::array({ApiConfigStore::defaultApiConfig()})));
        // The same id as the chat in the database. The preview must show the chat once, with the
        // database's title "In DB", yet still list the id among fileChatIds.
        put(home() + "/chats/db-chat.json", Q("{'id':'db-chat','title':'As file'}"));
        put(home() + "/chats/f1.json", Q("{'id':'f1','title':'File chat','role':{'name':'Bob'},'messages':[1,2,3]}"));
        // A chat file without an id can't be matched to a chat, so it appears neither in chats nor
        // in fileChatIds.
        put(home() + "/chats/noid.json", Q("{'title':'no id'}"));
        // The id inside the file differs from the file name. The preview must use the name,
        // 1718000000000_0042, and not "other".
        put(home() + "/stories/1718000000000_0042.json", Q("{'meta':{'id':'other','name':'Tale','author':'Me'}}"));
        // 1536 bytes divided by 1024 are 1.5, shown as "1.50 KB".
        put(home() + "/vectorBook/notes.txt", QByteArray(1536, 'n'));
        // Only the last suffix is cut for the id, so this file is listed as a book of its own,
        // notes.txt.vector, beside notes.
        put(home() + "/vectorBook/notes.txt.vector.json", "[]");
        put(home() + "/memories/f1.json", "[1,2]");
        put(home() + "/eventbooks/b1.json",
            Q("{'id':'b1','meta':{'name':'Book','desp':'D','author':'A'},'events':[{},{}]}"));
        wait(DbService().notebook().setKvData("db-chat", "cat", "k1", "v1"));
        // Everything above has to be stored before this call, since the archive holds the state of
        // this moment.
        const QString archive = wait(s.backupWriter().createBackup("pw"));

        const Json p = preview(archive, QStringLiteral("pw"));
        JCOMPARE(p["hasDatabase"], Json(true));
        JCOMPARE(p["dbChatCount"], Json(1));
        JCOMPARE(
            p["chats"],
            J(Q("[ {'id':'db-chat','title':'In DB','roleName':'Alice','messageCount':2,'fromDatabase':true}, {'id':'f1','title':'File chat','roleName':'Bob','messageCount':3,'fromFile':true}]")));
        JCOMPARE(p["fileChatIds"], J(Q("['db-chat','f1']")));
        JCOMPARE(p["stories"], J(Q("[{'id':'1718000000000_0042','title':'Tale','author':'Me','description':''}]")));
        JCOMPARE(p["knowledgeBooks"][0], J(Q("{'id':'notes','fileName':'notes.txt','type':'txt','size':'1.50 KB'}")));
        JCOMPARE(p["knowledgeBooks"][1]["id"], Json("notes.txt.vector"));
        JCOMPARE(p["memories"], J(Q("[{'chatId':'f1','fileName':'f1.json','count':2,'path':'memories/f1.json'}]")));
        JCOMPARE(p["eventBooks"], J(Q("[{'id':'b1','name':'Book','description':'D','author':'A','eventCount':2}]")));
        JCOMPARE(p["injectedPrompts"], J(Q("[{'id':'p1','title':'T','name':'T'},{'id':'p2','name':'N'}]")));
        JCOMPARE(p["homeSettings"],
                 J(Q("[{'id':'0','name':'Hub','url':'https://h.invalid'},{'id':'1','name':'Unnamed API','url':''}]")));
        QCOMPARE(p["kvdata"].size(), size_t(1));
        JCOMPARE(p["kvdata"][0]["name"], Json("k1"));
        JCOMPARE(p["momentsConfigs"][0]["maxChatRecords"], Json(7));
        // The database is there but has no moments, so the item appears with a total of zero.
        // Without a database it would be missing, as noDatabaseFolder() shows.
        JCOMPARE(p["momentsConfigs"][1],
                 J(Q("{'id':'moments_data','name':'Moments Config','totalMoments':0,'roleStats':[]}")));
        QCOMPARE(p["apiConfigs"].size(), size_t(1));
    }

    void membersAndItems() {
        // This schema is smaller than kSchema: messages has no is_deleted, and there are no
        // moments or kvdata tables. The preview has to cope with each gap. The chat "both" has one
        // title in its column and another in its data, and the data must win; "plain" has neither
        // and gets the fallback names.
        const QString db = database(
            path("db.sqlite"),
            "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content TEXT);"
            "INSERT INTO chats VALUES ('both', 'column title', '', '', '{\"title\":\"Data title\",\"role\":{\"name\":\"Al\"}}');"
            "INSERT INTO chats VALUES ('plain', NULL, '', '', NULL);"
            "INSERT INTO messages (chat_id, role, content) VALUES ('both','user','a'),('both','user','b'),('both','user','c');");
        // The preferences hold lists as JSON text inside JSON, hence the doubled escapes. The file
        // list names a path that climbs out of its folder and has no entry in the archive, while
        // eventbooks/e.json is an entry that the list leaves out.
        const QByteArray index = Q(
            "{'shared_preferences':{ 'api_configs':{'type':'String','value':'[{\\'id\\':\\'a\\',\\'name\\':\\'X\\'}]'}, 'injected_prompts':{'type':'String','value':'[{\\'id\\':\\'p\\',\\'title\\':\\'T\\'},{\\'id\\':\\'q\\'}]'}, 'home_api_urls':{'type':'String','value':'[{\\'name\\':\\'Hub\\',\\'url\\':\\'u\\'},{}]'}}, 'files':['chats/both.json','chats/f.json','chats/noid.json','chats/../../escape.json', 'stories/1718000000000_0042.json','vectorBook/notes.txt','vectorBook/notes.txt.vector.json', 'memories/f.json','database/kovra_chat.db']}");
        // Holds "both" as a file too, to meet the database chat of that id, and "f" without a
        // title, which gets the fallback title and a count of 2 from its messages array.
        const QString archive = craft(path("a.zip"),
                                      {{"index.json", index},
                                       {"chats/both.json", Q("{'id':'both','title':'File title'}")},
                                       {"chats/f.json", Q("{'id':'f','messages':[1,2]}")},
                                       {"chats/noid.json", Q("{'title':'none'}")},
                                       {"stories/1718000000000_0042.json", Q("{'meta':{'id':'zzz'}}")},
                                       {"vectorBook/notes.txt", QByteArray(1536, 'n')},
                                       {"vectorBook/notes.txt.vector.json", "[]"},
                                       {"memories/f.json", "[1,2,3]"},
                                       {"eventbooks/e.json", Q("{'meta':{'name':'E'},'events':[1]}")}},
                                      db);
        const Json p = preview(archive);
        // The whole set of members in order. "notes" and "databaseDamaged" are absent, since they
        // appear only when there is something to report.
        QCOMPARE(keysOf(p),
                 QStringList({"timestamp", "size", "hasDatabase", "dbChatCount", "apiConfigs", "roleConfigs",
                              "maskConfigs", "chats", "stories", "knowledgeBooks", "memories", "injectedPrompts",
                              "eventBooks", "kvdata", "homeSettings", "fileChatIds", "momentsConfigs"}));
        JCOMPARE(p["size"], Json(QFileInfo(archive).size()));
        JCOMPARE(p["hasDatabase"], Json(true));
        JCOMPARE(p["dbChatCount"], Json(2));
        JCOMPARE(p["apiConfigs"], J(Q("[{'id':'a','name':'X'}]")));
        // A prompt with neither title nor name gets the fallback name, but no title is added.
        JCOMPARE(p["injectedPrompts"], J(Q("[{'id':'p','title':'T','name':'T'},{'id':'q','name':'Unnamed Prompt'}]")));
        // Without is_deleted every message counts; the database item wins over the file.
        JCOMPARE(
            p["chats"],
            J(Q("[ {'id':'both','title':'Data title','roleName':'Al','messageCount':3,'fromDatabase':true}, {'id':'plain','title':'Unknown Chat','roleName':'Unknown role','messageCount':0,'fromDatabase':true}, {'id':'f','title':'Unknown Chat','roleName':'Unknown role','messageCount':2,'fromFile':true}]")));
        JCOMPARE(p["fileChatIds"], J(Q("['both','f']")));
        // The id comes from the file name although the content says "zzz"; the missing name and
        // author get fallback texts.
        JCOMPARE(p["stories"],
                 J(Q("[{'id':'1718000000000_0042','title':'Unnamed Story','author':'Unknown Author','description':''}]")));
        // The second file is two bytes long, 2 / 1024 = 0.002, which rounds to "0.00 KB".
        JCOMPARE(
            p["knowledgeBooks"],
            J(Q("[{'id':'notes','fileName':'notes.txt','type':'txt','size':'1.50 KB'}, {'id':'notes.txt.vector','fileName':'notes.txt.vector.json','type':'json','size':'0.00 KB'}]")));
        JCOMPARE(
            p["memories"],
            J(Q("[{'chatId':'f','chatTitle':'Unknown Chat','fileName':'f.json','count':3,'path':'memories/f.json'}]")));
        // With no id in the content, the file name gives it. The book appears although the index
        // doesn't list its file.
        JCOMPARE(p["eventBooks"], J(Q("[{'id':'e','name':'E','description':'','author':'','eventCount':1}]")));
        JCOMPARE(p["homeSettings"], J(Q("[{'id':'0','name':'Hub','url':'u'},{'id':'1','name':'Unnamed API','url':''}]")));
        // No moments preference is archived, so the settings item shows the defaults 20, false and
        // an empty id. The second item is absent because this database has no moments table.
        JCOMPARE(
            p["momentsConfigs"],
            J(Q("[{'id':'moments_config','name':'Moments Config','maxChatRecords':20, 'enableImageGeneration':false,'selectedApiId':''}]")));
        // A database without the notebook table yields an empty list, not a failure.
        JCOMPARE(p["kvdata"], Json::array());
    }

    // The record lists hold only what the restore would take; what it would leave out, or a
    // value it cannot read at all, is said under "notes" by category.
    void listsCountWhatTheRestoreTakes_data() {
        QTest::addColumn<QByteArray>("prefs"); // shared_preferences
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("note");
        // No number can be a mask, so the list is empty and all three are counted in the note, in
        // the plural.
        QTest::newRow("masks of numbers")
            << Q("{'mask_configs':{'type':'String','value':'[1,2,3]'}}") << "maskConfigs" << 0
            << "Masks (mask_configs): 3 archived items that cannot be read are left out.";
        // Here the value as a whole has the wrong shape. The note then speaks of the local value
        // being kept and gives no number of items.
        QTest::newRow("roles as an object")
            << Q("{'role_configs':{'type':'String','value':'{}'}}") << "roleConfigs" << 0
            << "Roles (role_configs) cannot be restored: the archived value is not a list; the local value stays as it is.";
        // A mixed list keeps its readable item: one prompt is counted, and the number 7 is
        // reported in the singular.
        QTest::newRow("prompts among numbers")
            << Q("{'injected_prompts':{'type':'String','value':'[{\\'id\\':\\'p\\'},7]'}}") << "injectedPrompts" << 1
            << "Injected prompts (injected_prompts): 1 archived item that cannot be read is left out.";
        // The reverse of the roles case: custom prompts must be an object, so a list is what can't
        // be restored.
        QTest::newRow("custom prompts as a list")
            << Q("{'custom_prompts':{'type':'String','value':'[]'}}") << "customPrompts" << 0
            << "Custom prompts (custom_prompts) cannot be restored: the archived value is not an object; the local value "
               "stays as it is.";
        // The archived text is a lone bracket. It fails at parsing, before its shape can be
        // judged, and so has a wording of its own.
        QTest::newRow("home settings not JSON")
            << Q("{'home_api_urls':{'type':'String','value':'[{'}}") << "homeSettings" << 0
            << "Home settings (home_api_urls) cannot be restored: the archived value is not valid JSON; the local value "
               "stays as it is.";
        // A list that can be restored whole has no note, which the empty text stands for.
        QTest::newRow("whole roles") << Q("{'role_configs':{'type':'String','value':'[{\\'id\\':\\'r\\'}]'}}")
                                     << "roleConfigs" << 1 << "";
    }
    void listsCountWhatTheRestoreTakes() {
        QFETCH(QByteArray, prefs);
        QFETCH(QString, category);
        QFETCH(int, count);
        QFETCH(QString, note);
        // The row's bytes are already a JSON object, so they are set into the index as they are.
        const QByteArray index = "{\"shared_preferences\":" + prefs + ",\"files\":[]}";
        const Json p = preview(craft(path("l.zip"), {{"index.json", index}}));
        const std::string key = category.toStdString();
        // A category may be missing from the preview altogether; that counts as zero items.
        QCOMPARE(p.contains(key) ? int(p[key].size()) : 0, count);
        // Both a missing "notes" and a category without a note end as an empty text here, so a row
        // without a note needs no branch of its own.
        const Json notes = p.value("notes", Json::object());
        QCOMPARE(toQString(notes.value(key, std::string())), note);
    }

    void momentsAndNotebook() {
        // Role r1 has two moments and r2 has one, which tells the total of 3 from the counts per
        // role. The second notebook row has NULL for both key and value.
        const QString db = database(
            path("db.sqlite"),
            (QByteArray(kSchema) +
             "INSERT INTO moments VALUES ('m1','r1','Al','x'),('m2','r1','Al','y'),('m3','r2','Bo','z');"
             "INSERT INTO kvdata VALUES (5,'c','cat','k','v','t1','t2'),(6,'c','cat',NULL,NULL,'t3','t4');")
                .constData());
        // The three settings are archived with their types, int, bool and String, and each value
        // differs from its default, so a setting that was not read would show.
        const QByteArray index = Q(
            "{'shared_preferences':{'moments_max_chat_records':{'type':'int','value':7}, 'moments_enable_image_generation':{'type':'bool','value':true}, 'moments_selected_api_id':{'type':'String','value':'api-1'}},'files':[],'memories':[]}");
        const Json p = preview(craft(path("m.zip"), {{"index.json", index}}, db));
        JCOMPARE(
            p["momentsConfigs"],
            J(Q("[ {'id':'moments_config','name':'Moments Config','maxChatRecords':7,'enableImageGeneration':true,'selectedApiId':'api-1'}, {'id':'moments_data','name':'Moments Config','totalMoments':3,'roleStats':[ {'roleId':'r1','roleName':'Al','momentCount':2},{'roleId':'r2','roleName':'Bo','momentCount':1}]}]")));
        // For the NULL key the shown name follows the language, while "key" holds a fixed Chinese
        // text even though English is set. The NULL value becomes an empty text.
        JCOMPARE(
            p["kvdata"],
            J(Q("[{'id':5,'name':'k','key':'k','value':'v','created_at':'t1','updated_at':'t2'}, {'id':6,'name':'Unknown key','key':'未知键','value':'','created_at':'t3','updated_at':'t4'}]")));
        JCOMPARE(p["memories"], Json::array());
    }

    void noDatabaseFolder() {
        // An index with an empty file list is enough for a preview; the database members are then
        // false, zero or empty rather than absent.
        const Json p = preview(craft(path("n.zip"), {{"index.json", Q("{'files':[]}")}}));
        JCOMPARE(p["hasDatabase"], Json(false));
        JCOMPARE(p["dbChatCount"], Json(0));
        JCOMPARE(p["kvdata"], Json::array());
        // No preferences: no settings item either, and no moment data without a database.
        JCOMPARE(p["momentsConfigs"], Json::array());
    }

    // A database from elsewhere with a trigger that writes and a view: nothing runs, nothing
    // is written, the live database stays as it is.
    void hostileDatabaseWritesNothing() {
        StorageService s(Preferences::instance());
        // The live database needs content of its own; otherwise an unwanted write or a mix-up of
        // the two databases would be harder to notice.
        Json chat = J(Q("{'id':'live','title':'Live'}"));
        wait(s.chats().saveChatRecord(chat));
        // The trigger is created before the last INSERT, so it fires once while the file is being
        // built. That is done before any bytes are taken for comparison.
        const QString db = database(path("h.sqlite"),
                                    (QByteArray(kSchema) +
                                     "CREATE TABLE log (x);"
                                     "CREATE VIEW chats_view AS SELECT * FROM chats;"
                                     "CREATE TRIGGER t AFTER INSERT ON chats BEGIN INSERT INTO log VALUES (1); END;"
                                     "INSERT INTO chats VALUES ('a','t','','','{}');")
                                        .constData());
        const QByteArray dbBytes = bytesOf(db);
        // Taken after the live chat is saved and before the preview, so any change in the file's
        // bytes falls to the preview.
        const QByteArray liveBefore = bytesOf(DbService::getDatabasePath());
        const Json p = preview(craft(path("h.zip"), {{"index.json", Q("{'files':[]}")}}, db));
        JCOMPARE(p["dbChatCount"], Json(1));
        QCOMPARE(bytesOf(db), dbBytes);
        QCOMPARE(bytesOf(DbService::getDatabasePath()), liveBefore);
        // Also asks the store itself: the archive's chat "a" must not have come in beside "live".
        const std::vector<Json> chats = wait(s.chats().getChatConfigs());
        QCOMPARE(chats.size(), size_t(1));
        JCOMPARE(chats.front()["id"], Json("live"));
    }

    // A database that is no database (random bytes, a SQLite header over random bytes, a
    // file cut in half) is shown as damaged and offers nothing: no database chats, moments
    // or notebook rows; the rest of the archive is previewed as usual.
    void damagedDatabaseIsShownAndNotOffered_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("finding");
        // The bytes come from a formula, so each run tests the same content: index 0 gives 13,
        // index 1 gives (7919 + 13) % 251 = 151.
        QByteArray random(64 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("random bytes") << random << "file is not a database";
        // The explicit length of 16 keeps the closing zero byte, which belongs to SQLite's header
        // text. With it the file starts like a real database and has to be found out further in.
        // The empty finding accepts any wording.
        QTest::newRow("header over random bytes") << QByteArray("SQLite format 3\0", 16) + random << "";
        // Qt Test runs the data function before init(), so m_dir is not yet the folder of this
        // test. The rows keep only bytes, and the scratch folder may go when the function ends.
        QTemporaryDir scratch;
        // Has a row in moments, kvdata and chats, so there would be something to show if the
        // preview offered what is left of the cut file.
        const QByteArray whole = bytesOf(database(
            scratch.filePath("whole.sqlite"), (QByteArray(kSchema) + "INSERT INTO moments VALUES ('m','r','R','x');" +
                                               "INSERT INTO kvdata VALUES (1,'c','cat','k','v','t','t');" +
                                               QByteArray("INSERT INTO chats VALUES ('a','t','','','{}');"))
                                                  .constData()));
        // The first half keeps a valid header, which describes a larger file than the one that
        // remains.
        QTest::newRow("cut in half") << whole.left(whole.size() / 2) << "";
    }
    void damagedDatabaseIsShownAndNotOffered() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, finding);
        put(path("damaged.db"), bytes);
        // The setting and the story lie outside the database and must survive its damage; they
        // account for the single item in momentsConfigs and in stories.
        const QByteArray index = Q("{'shared_preferences':{'moments_max_chat_records':{'type':'int','value':7}},"
                                   "'files':['stories/s.json']}");
        const Json p = preview(
            craft(path("d.zip"), {{"index.json", index}, {"stories/s.json", Q("{'title':'S'}")}}, path("damaged.db")));
        // The archive does have a database entry, but one that can't be used is reported like
        // none, with the reason in databaseDamaged.
        JCOMPARE(p["hasDatabase"], Json(false));
        QVERIFY(p["databaseDamaged"].is_string());
        const QString said = QString::fromStdString(p["databaseDamaged"].get<std::string>());
        // Every text contains the empty text, so for rows without a finding this asks only that
        // some reason is given.
        QVERIFY2(!said.isEmpty() && said.contains(finding), qPrintable(said));
        JCOMPARE(p["dbChatCount"], Json(0));
        JCOMPARE(p["chats"], Json::array());
        JCOMPARE(p["kvdata"], Json::array());
        QCOMPARE(int(p["momentsConfigs"].size()), 1); // the settings item only
        QCOMPARE(int(p["stories"].size()), 1);
    }

    // Entries that no store of a backup owns are not unpacked for the preview either.
    void strayEntriesAreNotUnpacked() {
        // The index lists both files, so being listed is not enough for x.bin to be shown as a
        // book.
        const Json p = preview(
            craft(path("s.zip"), {{"index.json", Q("{'files':['vectorBook/b.txt','vectorBook/x.bin']}")},
                                  {"vectorBook/b.txt", "book"},
                                  {"vectorBook/x.bin", QByteArray(1 << 20, '\0')}}));
        QCOMPARE(int(p["knowledgeBooks"].size()), 1);
        JCOMPARE(p["knowledgeBooks"][0]["fileName"], Json("b.txt"));
    }

    void badArchives() {
        // The brackets are balanced, 10000 open and 10000 closed, so the text is well-formed JSON
        // and is refused for its depth alone.
        QByteArray deep(10000, '[');
        deep += QByteArray(10000, ']');
        QCOMPARE(previewFailure(craft(path("deep.zip"), {{"index.json", deep}})),
                 QStringLiteral("JSON nested too deeply"));
        QCOMPARE(previewFailure(craft(path("none.zip"), {{"other.json", "{}"}})),
                 QStringLiteral("Invalid backup file: no index file"));
        TestKit::switchLanguage("zh");
        // Reads the none.zip made just above once more. The same failure now comes in Chinese, so
        // its text is chosen when the preview runs.
        QCOMPARE(previewFailure(path("none.zip")), QString::fromUtf8("无效的备份文件：缺少索引文件"));
        TestKit::switchLanguage("en");
        // The index parses here but is a list instead of an object; any failure text will do.
        QVERIFY(!previewFailure(craft(path("list.zip"), {{"index.json", "[]"}})).isEmpty());
        put(path("text.zip"), "not a zip at all");
        StorageService s(Preferences::instance());
        // Stays false when nothing is thrown, so a preview that wrongly succeeds fails the test
        // too. The code is checked rather than the text, which depends on the language.
        bool notZip = false;
        try {
            wait(s.backupPreview().getBackupPreview(path("text.zip")));
        } catch (const ZipError &e) {
            notZip = e.code() == ZipError::Code::NotZip;
        }
        QVERIFY(notZip);
    }

    void passwords() {
        const QString archive = craft(path("p.zip"), {{"index.json", Q("{'files':[]}")}}, {}, "pw");
        StorageService s(Preferences::instance());
        // Turns the outcome into a value: the ZipError code, or nullopt when the preview succeeds.
        // An exception of any other type passes through and fails the test.
        auto codeOf = [&](std::optional<QString> password) -> std::optional<ZipError::Code> {
            try {
                wait(s.backupPreview().getBackupPreview(archive, password));
            } catch (const ZipError &e) {
                return e.code();
            }
            return std::nullopt;
        };
        // A missing and a wrong password have separate codes, so a caller can tell a first request
        // from a repeated one.
        QCOMPARE(codeOf(std::nullopt), ZipError::Code::PasswordRequired);
        QCOMPARE(codeOf(QStringLiteral("wrong")), ZipError::Code::WrongPassword);
        QCOMPARE(codeOf(QStringLiteral("pw")), std::nullopt);
        // A password for a plain archive is ignored.
        JCOMPARE(preview(craft(path("plain.zip"), {{"index.json", "{}"}}), QStringLiteral("x"))["hasDatabase"],
                 Json(false));
    }

    // The unpacked folder is gone when the preview returns, deleted aside on a worker; a
    // folder left aside (an exit before the worker ran) goes with the next reset.
    void unpackedFolderDiscarded() {
        const QString folder = BackupArchive::workFolder("preview");
        // Looks for the renamed folders beside the working folder. The Hidden flag is needed to
        // find them even if the system treats them as hidden.
        auto asideFolders = [&] {
            return QDir(DataRoot::temporaryRoot()).entryList({"preview.discarded-*"}, QDir::Dirs | QDir::Hidden);
        };
        preview(craft(path("a.zip"), {{"index.json", "{}"}, {"chats/c.json", "{}"}}));
        // Checked before waiting for the pool: the folder's own name must be free as soon as the
        // preview returns, however long the deletion takes.
        QVERIFY(!QFileInfo::exists(folder));
        // The folder set aside is deleted on the global pool, so its absence can be checked only
        // once that pool is idle.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(asideFolders().isEmpty());

        // Imitates a folder left by an earlier run. It has a subfolder, so removing it takes more
        // than deleting an empty folder.
        QVERIFY(QDir().mkpath(folder + ".discarded-1-1/chats"));
        // The leftover must be gone when this returns, since nothing here waits for a worker.
        BackupArchive::resetFolder(folder);
        QVERIFY(asideFolders().isEmpty());
        // The same two steps as after a preview, now called directly: the name is free at once,
        // and the folder set aside is gone when the pool is done.
        BackupArchive::discardFolder(folder);
        QVERIFY(!QFileInfo::exists(folder));
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(asideFolders().isEmpty());
    }
};

KOVRA_TEST_MAIN(TestBackupPreview)
#include "tst_backup_preview.moc"
