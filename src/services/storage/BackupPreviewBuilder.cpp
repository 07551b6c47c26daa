/*
 * Reads an unpacked backup folder and builds the map that the preview shows. The index must be
 * readable, or build() throws; after that the categories run as separate steps whose failures are
 * logged, so one bad category does not cost the others. Chats come from the database first and
 * then from files, and the memories step looks up titles in the finished chat list, so that order
 * matters. Preferences go through the same reader as the restore. Remarks about values and
 * left-out files gather in a notes object, which is attached at the end.
 */
#include "services/storage/BackupPreviewBuilder.h"

#include "core/OutsideJson.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupRestoreDatabase.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/zip/ZipExtractor.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <functional>
#include <stdexcept>

namespace {

QString pick(bool chinese, const char *zh, const char *en) { return QString::fromUtf8(chinese ? zh : en); }

// A text member, or none when absent or not a text.
std::optional<std::string> textOf(const Json &object, const char *key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Falls back when the member is absent or not a text; an empty text counts as present and is
// returned as it is.
Json textOr(const Json &object, const char *key, const QString &fallback) {
    if (auto v = textOf(object, key)) return *v;
    return fromQString(fallback);
}

// The id of a record as text (numbers in their JSON form); "" when absent.
std::string idText(const Json &object) {
    if (!object.is_object()) return {};
    const auto it = object.find("id");
    if (it == object.end() || it->is_null()) return {};
    // A numeric id 42 becomes "42", so it compares equal to the same id stored as text. A null or
    // missing id gives an empty text, which the chat file step treats as no id.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

Json readOutsideJson(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    // Checked before readAll(), so an oversized file is refused without being loaded into memory.
    // The parser gets the same limit for the bytes it is given.
    if (file.size() > BackupPreviewBuilder::kMaxFileBytes) throw std::runtime_error("JSON too large");
    QString error;
    auto parsed = parseOutsideJson(file.readAll(), BackupPreviewBuilder::kMaxFileBytes, &error);
    if (!parsed) throw std::runtime_error(error.toStdString());
    return std::move(*parsed);
}

// The file an index path names inside the folder, when the path is safe and the file exists.
std::optional<QString> fileInside(const QString &folder, const std::string &archivePath) {
    const QByteArray raw = QByteArray::fromStdString(archivePath);
    // The path comes from the archive's own index, so it has to pass the same check as a ZIP entry
    // name before it is joined to the folder. Callers skip an entry that gives none.
    const auto relative = ZipExtractor::safeRelativePath(raw, QString::fromUtf8(raw));
    if (!relative) return std::nullopt;
    const QString path = folder + QLatin1Char('/') + *relative;
    const QFileInfo info(path);
    // isFile() follows links and is true for a link to a file, so links need their own test to be
    // refused.
    if (!info.isFile() || info.isSymLink()) return std::nullopt;
    return path;
}

// Runs one category step; a failure is logged and leaves what the step had stored.
void step(const char *name, const std::function<void()> &body) {
    // Contains exceptions derived from std::exception. The bodies run at once on the calling
    // thread, which is why they may capture the caller's locals by reference. Most of them fill a
    // local list and store it last, so a failure leaves the earlier value in place.
    try {
        body();
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService.getBackupPreview - step" << name << "failed:" << e.what();
    }
}

bool hasTable(SqlConnection &db, const char *name) {
    return !db.query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {name}).empty();
}

qint64 countOf(const std::vector<SqlRow> &rows) {
    if (rows.empty()) return 0;
    // Relies on the queries naming their column "count". No row, or a value that is not an
    // integer, gives 0.
    const Json &v = rows.front().value("count", Json());
    return v.is_number_integer() ? v.get<qint64>() : 0;
}

// Opens a database read-only and closes it whatever the body does.
void withDatabase(const QString &path, const std::function<void(SqlConnection &)> &body) {
    SqlConnectionPtr db = SqlConnection::openReadOnly(path);
    try {
        body(*db);
    } catch (...) {
        // The connection is closed on both paths, because the database lies in a working folder
        // that is deleted after the preview.
        db->close();
        throw;
    }
    db->close();
}

QStringList filesList(const Json &index) {
    QStringList out;
    const auto it = index.find("files");
    if (it == index.end() || !it->is_array()) return out;
    for (const Json &f : *it)
        if (f.is_string()) out << toQString(f.get<std::string>());
    return out;
}

// Adds a line to the category's note.
void addNote(Json &notes, const char *category, const QString &text) {
    if (text.isEmpty()) return;
    const auto it = notes.find(category);
    // Several remarks on one category are joined by line breaks. With "a" stored and "b" added,
    // the note becomes "a", a line break, then "b".
    notes[category] = it != notes.end() && it->is_string()
                          ? fromQString(toQString(it->get<std::string>()) + QLatin1Char('\n') + text)
                          : fromQString(text);
}

Json preferencesOf(const Json &index) {
    const auto it = index.find("shared_preferences");
    // Gives a null value when the member is missing or no object; prefsValue() answers that with
    // its fallback, and the moments step adds no settings item.
    return it != index.end() && it->is_object() ? *it : Json();
}

} // namespace

Json BackupPreviewBuilder::prefsValue(const Json &preferences, const char *key, const Json &fallback) {
    if (!preferences.is_object()) return fallback;
    const auto it = preferences.find(key);
    // A preference is stored as an object wrapping its value: {"value": 5} yields 5. A bare 5, a
    // missing "value" and a null one all yield the fallback. The type of the value is not checked
    // here.
    if (it == preferences.end() || !it->is_object()) return fallback;
    const auto value = it->find("value");
    if (value == it->end() || value->is_null()) return fallback;
    return *value;
}

QString BackupPreviewBuilder::kilobytes(qint64 bytes) {
    // Two decimals and a fixed unit: 1536 bytes give "1.50 KB", and 5 MB gives "5120.00 KB".
    return QString::number(double(bytes) / 1024.0, 'f', 2) + QStringLiteral(" KB");
}

// Returns the lists that could be read under their preview names, plus a "notes" object when there
// is something to remark. build() takes the notes out again before it copies the lists into the
// preview.
Json BackupPreviewBuilder::recordLists(const Json &index, bool chinese) {
    Json out = Json::object();
    Json notes = Json::object();
    const std::pair<const char *, const char *> lists[] = {{"api_configs", "apiConfigs"},
                                                           {"role_configs", "roleConfigs"},
                                                           {"mask_configs", "maskConfigs"},
                                                           {"injected_prompts", "injectedPrompts"},
                                                           {"custom_prompts", "customPrompts"}};
    for (const auto &list : lists) {
        const char *key = list.first;
        const char *member = list.second;
        // Each list has its own step, so an error while reading one leaves the other lists and
        // their notes intact.
        step(member, [&] {
            const QString name = QString::fromLatin1(key);
            std::optional<BackupRestoreMerge::ArchivedPreference> read = BackupRestoreMerge::readIndexPreference(index,
                                                                                                                 name);
            // No result means there is nothing to show or remark on. A result without a value can
            // still carry a note, which is why the note is added before the value is tested.
            if (!read) return;
            addNote(notes, member, BackupRestoreMerge::preferenceNote(name, *read, chinese));
            // Custom prompts contribute a note but no list of their own.
            if (!read->value || std::string(member) == "customPrompts") return;
            Json records = std::move(*read->value);
            if (std::string(member) == "injectedPrompts") {
                for (Json &item : records) {
                    // Gives a prompt without a "name" member its title as the name, or the unnamed
                    // text when the title is missing too. A member that is present stays, whatever
                    // its type.
                    if (!item.is_object() || item.contains("name")) continue;
                    item["name"] = textOr(item, "title", pick(chinese, "未命名提示词", "Unnamed Prompt"));
                }
            }
            out[member] = std::move(records);
        });
    }
    if (!notes.empty()) out["notes"] = std::move(notes);
    return out;
}

Json BackupPreviewBuilder::momentsConfigItem(const Json &preferences, bool chinese) {
    Json item = Json::object();
    item["id"] = "moments_config";
    item["name"] = fromQString(pick(chinese, "朋友圈配置", "Moments Config"));
    // The fallbacks 20, false and an empty text stand in for settings the archive does not hold,
    // so the item has the same members either way.
    item["maxChatRecords"] = prefsValue(preferences, "moments_max_chat_records", 20);
    item["enableImageGeneration"] = prefsValue(preferences, "moments_enable_image_generation", false);
    item["selectedApiId"] = prefsValue(preferences, "moments_selected_api_id", "");
    return item;
}

Json BackupPreviewBuilder::homeSettings(const Json &index, bool chinese) {
    Json out = Json::array();
    // Only what the restore would take.
    const std::optional<BackupRestoreMerge::ArchivedPreference> read = BackupRestoreMerge::readIndexPreference(
        index, QStringLiteral("home_api_urls"));
    if (!read || !read->value) return out;
    const Json &list = *read->value;
    qint64 position = 0;
    for (const Json &entry : list) {
        Json item = Json::object();
        // The id is the entry's position as text, so the first entry is "0" and the second "1". It
        // identifies an entry within this archived list, not by its content.
        item["id"] = std::to_string(position++);
        item["name"] = textOr(entry, "name", pick(chinese, "未命名API", "Unnamed API"));
        item["url"] = textOr(entry, "url", QString());
        out.push_back(std::move(item));
    }
    return out;
}

Json BackupPreviewBuilder::build(const Input &input) {
    const bool zh = input.chinese;
    // The one file the preview cannot do without. A missing, unreadable or non-object index throws
    // out of build(), unlike the failures inside the steps below.
    const QString indexPath = input.folder + QStringLiteral("/index.json");
    if (!QFileInfo(indexPath).isFile())
        throw std::runtime_error(
            pick(zh, "无效的备份文件：缺少索引文件", "Invalid backup file: no index file").toStdString());
    const Json index = readOutsideJson(indexPath);
    if (!index.is_object()) throw std::runtime_error("the index is not a JSON object");

    Json preview = Json::object();
    preview["timestamp"] = fromQString(input.timestamp);
    preview["size"] = input.size;
    const QString databaseFolder = input.folder + QStringLiteral("/database");
    const QString database = databaseFolder + QStringLiteral("/kovra_chat.db");
    // A database that cannot be read whole is shown as damaged and offers nothing.
    const QString damage = QFileInfo(database).isFile() ? BackupRestoreDatabase::damage(database) : QString();
    // Tests the folder and the finding, not the file: a database folder without kovra_chat.db
    // still counts, with an empty finding. The steps that open that file therefore test for it
    // again.
    const bool hasDatabase = QFileInfo(databaseFolder).isDir() && damage.isEmpty();
    preview["hasDatabase"] = hasDatabase;
    if (!damage.isEmpty()) {
        qWarning().noquote() << "StorageService.getBackupPreview - the archived database is damaged:" << damage;
        preview["databaseDamaged"] = fromQString(damage);
    }
    preview["dbChatCount"] = 0;
    // The lists exist from the start, so a step that fails or returns early leaves an empty array
    // and not a missing member.
    for (const char *key : {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks",
                            "memories", "injectedPrompts", "eventBooks", "kvdata", "homeSettings"})
        preview[key] = Json::array();

    std::vector<std::string> archivedChatIds;
    if (hasDatabase && QFileInfo(database).isFile()) {
        step("database", [&] {
            withDatabase(database, [&](SqlConnection &db) {
                if (!hasTable(db, "chats")) return;
                // Counts the table's rows whatever their ids hold, while the list below takes text
                // ids alone. With three rows of which one has a numeric id, the count is 3 and the
                // list has two entries.
                preview["dbChatCount"] = countOf(db.query("SELECT COUNT(*) as count FROM chats"));
                for (const SqlRow &row : db.query("SELECT id FROM chats"))
                    if (row["id"].is_string()) archivedChatIds.push_back(row["id"].get<std::string>());
            });
        });
    }

    Json lists = recordLists(index, zh);
    // Taken out before the loop below, which copies what is left into the preview member by
    // member. The notes stay in a local object because later steps add to them.
    Json notes = lists.contains("notes") ? lists["notes"] : Json::object();
    lists.erase("notes");
    for (const auto &item : lists.items()) preview[item.key()] = item.value();
    // Files skipped for their size get a remark in their category. It comes after a remark already
    // made on the preference list of the same category.
    for (const BackupArchive::LeftOut &entry : input.leftOut)
        addNote(notes, BackupArchive::previewCategory(entry.path), BackupArchive::leftOutText(entry, zh));

    const QStringList files = filesList(index);
    const QString unknownChat = pick(zh, "未知聊天", "Unknown Chat");
    const QString unknownRole = pick(zh, "未知角色", "Unknown role");
    step("chats", [&] {
        Json chats = Json::array();
        Json fileChatIds = Json::array();
        // Ids already listed. The database rows fill it first, so a chat that is both in the
        // database and in a file is shown once, with the database's details.
        QSet<QString> seen;
        if (hasDatabase && !archivedChatIds.empty() && QFileInfo(database).isFile()) {
            withDatabase(database, [&](SqlConnection &db) {
                bool softDelete = false;
                try {
                    // Looks for the is_deleted column, since naming it in a query against a table
                    // without it would fail. With the column, rows marked as deleted are left out
                    // of the message count; without it, the rows of the chat are all counted.
                    for (const SqlRow &column : db.query("PRAGMA table_info(messages)"))
                        if (column.value("name", Json()) == Json("is_deleted")) softDelete = true;
                } catch (const SqlError &) {
                }
                for (const SqlRow &row : db.query("SELECT * FROM chats")) {
                    const std::string id = idText(row);
                    seen.insert(toQString(id));
                    // Starts as an empty object and stays so when the data column is missing,
                    // malformed or no object. The chat is still listed then, with its title from
                    // the row and the unknown role.
                    Json data = Json::object();
                    if (row.value("data", Json()).is_string()) {
                        auto parsed = parseOutsideJson(QByteArray::fromStdString(row["data"].get<std::string>()),
                                                       kMaxFileBytes);
                        if (parsed && parsed->is_object()) data = std::move(*parsed);
                    }
                    const std::vector<SqlRow> counted =
                        softDelete
                            ? db.query("SELECT COUNT(*) as count FROM messages WHERE chat_id = ? AND is_deleted = 0",
                                       {id})
                            : db.query("SELECT COUNT(*) as count FROM messages WHERE chat_id = ?", {id});
                    Json item = Json::object();
                    item["id"] = id;
                    // The title inside the data comes first, then the row's own title column, then
                    // the unknown-chat text.
                    if (auto t = textOf(data, "title")) item["title"] = *t;
                    else item["title"] = textOr(row, "title", unknownChat);
                    item["roleName"] = textOr(data.value("role", Json()), "name", unknownRole);
                    item["messageCount"] = countOf(counted);
                    item["fromDatabase"] = true;
                    chats.push_back(std::move(item));
                }
            });
        }
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("chats/")) || !file.endsWith(QLatin1String(".json"))) continue;
            const auto path = fileInside(input.folder, file.toStdString());
            if (!path) continue;
            try {
                const Json chat = readOutsideJson(*path);
                const std::string id = idText(chat);
                // A file without an id cannot be matched against the database and is left out.
                // Passing this test also proves that the value is an object, which the value()
                // calls below need.
                if (id.empty()) continue;
                // Recorded before the duplicate test, so fileChatIds also names chats shown from
                // the database. If c1 is in both places and c2 in a file alone, it holds c1 and
                // c2, while c2 alone is added as a file item.
                fileChatIds.push_back(id);
                if (seen.contains(toQString(id))) continue;
                seen.insert(toQString(id));
                Json item = Json::object();
                item["id"] = id;
                item["title"] = textOr(chat, "title", unknownChat);
                item["roleName"] = textOr(chat.value("role", Json()), "name", unknownRole);
                const Json messages = chat.value("messages", Json());
                item["messageCount"] = messages.is_array() ? qint64(messages.size()) : 0;
                item["fromFile"] = true;
                chats.push_back(std::move(item));
            } catch (const std::exception &e) {
                qWarning().noquote() << "StorageService.getBackupPreview - skipped a chat file:" << e.what();
            }
        }
        // Stored after both sources have been read, so an exception from the database part leaves
        // the empty list set above, and fileChatIds is then absent.
        preview["chats"] = std::move(chats);
        preview["fileChatIds"] = std::move(fileChatIds);
    });

    step("stories", [&] {
        Json stories = Json::array();
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("stories/")) || !file.endsWith(QLatin1String(".json"))) continue;
            const auto path = fileInside(input.folder, file.toStdString());
            if (!path) continue;
            try {
                const Json story = readOutsideJson(*path);
                const Json meta = story.is_object() ? story.value("meta", Json()) : Json();
                // Looks in the story's "meta" object first and then at the story's top level,
                // where the member may have another name: "name" in meta, but "title" outside it.
                // Both lookups accept texts alone.
                auto storyText = [&](const char *metaKey, const char *key) -> std::optional<std::string> {
                    if (auto v = textOf(meta, metaKey)) return v;
                    return textOf(story, key);
                };
                Json item = Json::object();
                // Stories are stored under their id: the file's base name.
                item["id"] = fromQString(QFileInfo(*path).fileName().chopped(5));
                item["title"] = storyText("name", "title").value_or(fromQString(pick(zh, "未命名故事", "Unnamed Story")));
                item["author"] =
                    storyText("author", "author").value_or(fromQString(pick(zh, "未知作者", "Unknown Author")));
                item["description"] = storyText("detail", "description").value_or(std::string());
                stories.push_back(std::move(item));
            } catch (const std::exception &e) {
                qWarning().noquote() << "StorageService.getBackupPreview - skipped a story file:" << e.what();
            }
        }
        preview["stories"] = std::move(stories);
    });

    step("knowledge books", [&] {
        Json books = Json::array();
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("vectorBook/"))) continue;
            const auto path = fileInside(input.folder, file.toStdString());
            if (!path) continue;
            const QFileInfo info(*path);
            Json item = Json::object();
            // Drops the last suffix alone: "guide.v2.txt" gives the id "guide.v2" and the type
            // "txt". The book's content is not read, so a damaged one is listed as well.
            item["id"] = fromQString(info.completeBaseName());
            item["fileName"] = fromQString(info.fileName());
            item["type"] = fromQString(info.suffix());
            item["size"] = fromQString(kilobytes(info.size()));
            books.push_back(std::move(item));
        }
        preview["knowledgeBooks"] = std::move(books);
    });

    step("event books", [&] {
        Json books = Json::array();
        // Read from the folder and not from the index's file list, because the packer does not
        // name event books there.
        const QDir folder(input.folder + QStringLiteral("/eventbooks"));
        if (!folder.exists()) return;
        for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            if (!info.fileName().endsWith(QLatin1String(".json"))) continue;
            try {
                const Json book = readOutsideJson(info.filePath());
                const Json meta = book.is_object() ? book.value("meta", Json()) : Json();
                // Without an "events" array the book is still listed, with a count of 0; its name
                // then depends on "meta" alone.
                const Json events = book.is_object() ? book.value("events", Json()) : Json();
                Json item = Json::object();
                item["id"] = fromQString(info.fileName().chopped(5));
                item["name"] = textOr(meta, "name", pick(zh, "未命名事件书", "Unnamed Event Book"));
                item["description"] = textOr(meta, "desp", QString());
                item["author"] = textOr(meta, "author", QString());
                item["eventCount"] = events.is_array() ? qint64(events.size()) : 0;
                books.push_back(std::move(item));
            } catch (const std::exception &e) {
                qWarning().noquote() << "StorageService.getBackupPreview - skipped an event book:" << e.what();
            }
        }
        preview["eventBooks"] = std::move(books);
    });

    step("memories", [&] {
        if (const auto it = index.find("memories"); it != index.end() && it->is_array()) {
            // The packer writes this list with the chat id, file name, count and path, so it is
            // taken over as it stands. The files are read one by one just when the index has no
            // such array.
            preview["memories"] = *it;
            return;
        }
        Json memories = Json::array();
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("memories/")) || !file.endsWith(QLatin1String(".json"))) continue;
            const auto path = fileInside(input.folder, file.toStdString());
            if (!path) continue;
            try {
                const Json content = readOutsideJson(*path);
                const QString name = QFileInfo(*path).fileName();
                const std::string chatId = fromQString(name.chopped(5));
                Json title = fromQString(unknownChat);
                // Searches the list stored by the chats step, so this step has to come after it.
                // The first chat with the id and a text title wins; otherwise the unknown-chat
                // text stays.
                for (const Json &chat : preview["chats"])
                    if (chat.value("id", Json()) == Json(chatId) && chat.value("title", Json()).is_string()) {
                        title = chat["title"];
                        break;
                    }
                Json item = Json::object();
                item["chatId"] = chatId;
                item["chatTitle"] = title;
                item["fileName"] = fromQString(name);
                // Content that is JSON but not an array counts as 0, the same answer the packer's
                // topLevelCount() gives. A file that cannot be parsed throws instead and is
                // skipped.
                item["count"] = content.is_array() ? qint64(content.size()) : 0;
                item["path"] = fromQString(file);
                memories.push_back(std::move(item));
            } catch (const std::exception &e) {
                qWarning().noquote() << "StorageService.getBackupPreview - skipped a memory file:" << e.what();
            }
        }
        preview["memories"] = std::move(memories);
    });

    Json moments = Json::array();
    // Cleared at the start of the step and set again at its end, so it stays false if the step
    // throws. The momentsConfigs member is then left out altogether, which differs from an empty
    // list.
    bool momentsRead = true;
    step("moment settings", [&] {
        momentsRead = false;
        const Json preferences = preferencesOf(index);
        if (preferences.is_object()) moments.push_back(momentsConfigItem(preferences, zh));
        momentsRead = true;
    });
    if (hasDatabase) {
        step("moments and notebook", [&] {
            // The first database file of the folder, read in place: the connection can only read.
            QString source;
            for (const QFileInfo &info : QDir(databaseFolder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
                if (info.fileName().endsWith(QLatin1String("kovra_chat.db"))) {
                    source = info.filePath();
                    break;
                }
            if (source.isEmpty()) return;
            withDatabase(source, [&](SqlConnection &db) {
                if (hasTable(db, "moments")) {
                    Json item = Json::object();
                    item["id"] = "moments_data";
                    item["name"] = fromQString(pick(zh, "朋友圈配置", "Moments Config"));
                    item["totalMoments"] = countOf(db.query("SELECT COUNT(*) as count FROM moments"));
                    Json stats = Json::array();
                    // One row for each pair of role id and role name, so a role whose moments
                    // carry two names appears twice, with its count split between them.
                    for (const SqlRow &row : db.query(
                             "SELECT role_id, role_name, COUNT(*) as moment_count FROM moments GROUP BY role_id, role_name")) {
                        Json stat = Json::object();
                        stat["roleId"] = row.value("role_id", Json());
                        stat["roleName"] = row.value("role_name", Json());
                        stat["momentCount"] = row.value("moment_count", Json());
                        stats.push_back(std::move(stat));
                    }
                    item["roleStats"] = std::move(stats);
                    // Follows the settings item when there is one, so momentsConfigs can hold two
                    // items, told apart by the ids "moments_config" and "moments_data".
                    moments.push_back(std::move(item));
                }
                if (hasTable(db, "kvdata")) {
                    Json rows = Json::array();
                    for (const SqlRow &row : db.query("SELECT * FROM kvdata")) {
                        Json item = Json::object();
                        item["id"] = row.value("id", Json());
                        item["name"] = textOr(row, "key", pick(zh, "未命名键", "Unknown key"));
                        item["key"] = textOr(row, "key", QStringLiteral("未知键"));
                        item["value"] = textOr(row, "value", QString());
                        item["created_at"] = row.value("created_at", Json());
                        item["updated_at"] = row.value("updated_at", Json());
                        rows.push_back(std::move(item));
                    }
                    // Stored after the last row, so a failing query leaves the empty list. The
                    // moments item was added before this point and stays even if this part fails.
                    preview["kvdata"] = std::move(rows);
                }
            });
        });
    }
    if (momentsRead) preview["momentsConfigs"] = std::move(moments);

    step("home settings", [&] { preview["homeSettings"] = homeSettings(index, zh); });
    // The other values the restore checks as their store reads them.
    const auto noteOf = [&](const char *key, const char *category) {
        const QString name = QString::fromLatin1(key);
        if (const auto read = BackupRestoreMerge::readIndexPreference(index, name))
            addNote(notes, category, BackupRestoreMerge::preferenceNote(name, *read, zh));
    };
    noteOf("home_api_urls", "homeSettings");
    // A remark on the books' metadata is of use just when there are books to choose, so an archive
    // without them gets none.
    if (!preview["knowledgeBooks"].empty()) noteOf("knowledge_books_meta", "knowledgeBooks");
    // The "notes" member is present just when there is at least one remark, so a reader has to
    // allow for its absence.
    if (!notes.empty()) preview["notes"] = std::move(notes);
    return preview;
}
