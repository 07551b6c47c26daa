#include "services/storage/BackupRestore.h"

#include "core/OutsideName.h"
#include "core/Redact.h"
#include "core/SafePath.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupGuard.h"
#include "services/storage/BackupRestoreDatabase.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/EventBookStore.h"
#include "services/storage/MomentStore.h"
#include "services/storage/RestoreJournal.h"
#include "services/storage/StorageFiles.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

using namespace BackupRestoreMerge;

namespace {

bool sectionOn(const Json &sections, const char *key) {
    auto it = sections.find(key);
    return it != sections.end() && it->is_boolean() && it->get<bool>();
}

const Json *itemMapOf(const Json &items, const char *key) {
    if (!items.is_object()) return nullptr;
    auto it = items.find(key);
    return it != items.end() && it->is_object() ? &*it : nullptr;
}

QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

const QString kBookMetaKey = QStringLiteral("knowledge_books_meta");

// The sections whose preference is checked as its store reads it before the restore changes
// anything.
constexpr std::pair<const char *, const char *> kShapedPreferences[] = {
    {"apiConfigs", "api_configs"},       {"maskConfigs", "mask_configs"},         {"roleConfigs", "role_configs"},
    {"customPrompts", "custom_prompts"}, {"injectedPrompts", "injected_prompts"}, {"homeSettings", "home_api_urls"}};

std::runtime_error failure(const QString &message) { return std::runtime_error(message.toStdString()); }

// The archived roles and masks take their names as a card's: without control characters and
// bidirectional overrides.
void cleanArchivedNames(const QString &key, Json &list) {
    if ((key != QLatin1String("role_configs") && key != QLatin1String("mask_configs")) || !list.is_array()) return;
    for (Json &item : list) {
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        if (name != item.end() && name->is_string())
            *name = fromQString(cleanOutsideName(toQString(name->get_ref<const std::string &>())));
    }
}

// Chosen ids that may name a file; others are logged and left out.
QStringList safeChosenIds(const Json &itemMap) {
    QStringList out;
    for (const QString &id : chosenIds(itemMap)) {
        if (isSafeFileName(id)) {
            out << id;
        } else {
            qWarning().noquote() << "BackupRestore - chosen id is no plain file name; skipped:" << id.left(80);
        }
    }
    return out;
}

// An index path normalised ("a/./b" -> "a/b"), or none when it could leave its folder.
std::optional<QString> safeIndexPath(const QString &path) {
    return ZipExtractor::safeRelativePath(path.toUtf8(), path);
}

// A regular file of the staging folder (links were never extracted; refuse them anyway).
bool isStagedFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

std::optional<Json> readJsonFile(const QString &path, QString *error) {
    QFile file(path);
    if (file.size() > kMaxJsonBytes) {
        if (error) *error = QStringLiteral("file too large");
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

// The names a chosen id is compared with: the base name, the id of the name, and for a side
// file the same of the book's own name.
QStringList candidateIds(const QString &fileName) {
    auto baseOf = [](const QString &name) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? name.left(dot) : name;
    };
    QStringList out{baseOf(fileName), extractIdFromFileName(fileName)};
    if (fileName.endsWith(QLatin1String(".vector.json"))) {
        QString book = fileName;
        book.replace(QLatin1String(".vector.json"), QString());
        out << baseOf(book) << extractIdFromFileName(book);
    }
    return out;
}

bool namesChosenId(const QString &name, const QStringList &ids) {
    for (const QString &id : ids)
        if (name.startsWith(id) || name.contains(QLatin1Char('_') + id) || name.contains(id + QLatin1Char('.')))
            return true;
    return false;
}

BackupRestoreHooks::ImportedChats &importedChatsHook() {
    static BackupRestoreHooks::ImportedChats hook;
    return hook;
}

} // namespace

void BackupRestoreHooks::setImportedChats(ImportedChats hook) { importedChatsHook() = std::move(hook); }
const BackupRestoreHooks::ImportedChats &BackupRestoreHooks::importedChats() { return importedChatsHook(); }

// --- preferences ---

std::optional<Json> BackupRestore::currentJson(const QString &key, bool wantList) {
    const PrefRead<QString> read = m_prefs.readString(key);
    if (!read.value) {
        if (read.wrongType)
            qWarning().noquote() << "BackupRestore - preference" << key << "is not text; the archive's value replaces it";
        return std::nullopt;
    }
    if (read.value->isEmpty()) return std::nullopt;
    std::optional<Json> value = parse(read.value->toUtf8());
    if (value && (wantList ? value->is_array() : value->is_object())) return value;
    // Unreadable: kept aside before anything is written over it.
    qint64 ms = Clock::nowMillis();
    QString aside = key + QStringLiteral("_unreadable_") + QString::number(ms);
    while (m_prefs.contains(aside)) aside = key + QStringLiteral("_unreadable_") + QString::number(++ms);
    m_prefs.setString(aside, *read.value);
    qWarning().noquote() << "BackupRestore - unreadable preference" << key << "kept aside as" << aside;
    return std::nullopt;
}

QCoro::Task<> BackupRestore::writeList(QString key, Json list) {
    // The API configurations keep their keys in the secure store; the list goes through the
    // store that splits them.
    if (key == QLatin1String("api_configs")) {
        co_await m_apiConfigs.saveApiConfigs(std::move(list));
        co_return;
    }
    m_prefs.setString(key, dumpJson(list));
}

void BackupRestore::note(const QString &text) {
    if (!text.isEmpty() && !m_notes.contains(text)) m_notes << text;
}

void BackupRestore::notePreference(const QString &key, const ArchivedPreference &read) {
    note(preferenceNote(key, read, T::current().isChinese()));
}

void BackupRestore::noteMergeFailure(const QString &key, const QString &reason) {
    qWarning().noquote() << "合并首选项数据失败: " + key + ": " + reason;
    note(L("%1 未恢复：无法合并（%2），本地数据保持不变。",
           "%1 not restored: it could not be merged (%2); the local value stays as it was.")
             .arg(key, reason.left(300)));
}

QCoro::Task<> BackupRestore::mergeArchivedValue(QString key, Json archived) {
    // An archive that adds nothing leaves the local value as it is, byte for byte.
    if (archived.empty()) co_return;
    const bool list = holdsList(key);
    try {
        std::optional<Json> current = currentJson(key, list);
        if (!current) {
            co_await writeList(key, std::move(archived));
            co_return;
        }
        // The API configurations merge over the filled list, so local keys stay where the
        // archive holds none for that configuration.
        if (key == QLatin1String("api_configs")) current = co_await m_apiConfigs.getApiConfigs();
        Json merged = list ? mergeListById(*current, archived) : mergeObject(*current, archived);
        if (merged != *current) co_await writeList(key, std::move(merged));
    } catch (const std::exception &e) {
        noteMergeFailure(key, what(e));
    }
}

QCoro::Task<> BackupRestore::mergePreferenceData(QString key, Json value, QString type) {
    ArchivedPreference read = readArchivedPreference(key, Json{{"type", fromQString(type)}, {"value", value}});
    notePreference(key, read);
    if (!read.value) {
        if (read.problem != ArchivedPreference::Problem::Empty)
            qWarning().noquote() << "BackupRestore - archived" << key << "cannot be read; the local value stays";
        co_return;
    }
    cleanArchivedNames(key, *read.value);
    co_await mergeArchivedValue(key, std::move(*read.value));
}

QCoro::Task<> BackupRestore::mergePreferenceListData(QString key, Json chosen) {
    if (!chosen.is_array()) co_return;
    // What the list's store could not read is left out (and said).
    ArchivedPreference read;
    read.skipped = dropUnreadable(key, chosen);
    notePreference(key, read);
    if (chosen.empty()) co_return;
    try {
        std::optional<Json> current = currentJson(key, true);
        co_await writeList(key, current ? mergeChosenItems(*current, chosen) : chosen);
    } catch (const std::exception &e) {
        noteMergeFailure(key, what(e));
    }
}

QCoro::Task<> BackupRestore::restorePreferenceItem(const Json &index, QString key, const Json *detailedOptions) {
    try {
        const Json *entry = archivedEntry(index, key);
        if (!entry) co_return;
        if (hasShape(key)) {
            // Checked as the key's store reads it: what it cannot read never replaces the
            // local value.
            ArchivedPreference read = readArchivedPreference(key, *entry);
            notePreference(key, read);
            if (!read.value) co_return;
            if (key == QLatin1String("home_api_urls")) {
                // Replaced whole, as archived (without what its reader cannot take).
                if (read.value->empty()) co_return;
                m_prefs.setString(key, read.skipped == 0 ? toQString(entry->at("value").get_ref<const std::string &>())
                                                         : dumpJson(*read.value));
                co_return;
            }
            if (detailedOptions && (key == QLatin1String("mask_configs") || key == QLatin1String("role_configs"))) {
                // Chosen by the names as archived, cleaned afterwards.
                Json kept = Json::array();
                for (Json &item : *read.value) {
                    if (!item.contains("id")) {
                        kept.push_back(std::move(item));
                        continue;
                    }
                    auto chosen = detailedOptions->find(itemKeyOf(item).toStdString());
                    if (chosen != detailedOptions->end() && chosen->is_boolean() && chosen->get<bool>())
                        kept.push_back(std::move(item));
                }
                cleanArchivedNames(key, kept);
                co_await mergePreferenceListData(key, std::move(kept));
                co_return;
            }
            cleanArchivedNames(key, *read.value);
            co_await mergeArchivedValue(key, std::move(*read.value));
            co_return;
        }
        if (!entry->is_object() || !entry->contains("type") || !entry->at("type").is_string())
            throw failure(QStringLiteral("entry has no type"));
        const QString type = QString::fromStdString(entry->at("type").get<std::string>());
        const Json value = entry->value("value", Json());
        if (key == QLatin1String("moments_unsplash_access_key")) {
            // A key: the secure store, never the preferences file.
            if (type != QLatin1String("String") || !value.is_string())
                throw failure(QStringLiteral("value is not a String"));
            co_await m_moments.saveMomentsUnsplashAccessKey(QString::fromStdString(value.get<std::string>()));
            co_return;
        }
        if (type == QLatin1String("bool")) {
            if (!value.is_boolean()) throw failure(QStringLiteral("value is not a bool"));
            m_prefs.setBool(key, value.get<bool>());
        } else if (type == QLatin1String("int")) {
            if (!value.is_number_integer()) throw failure(QStringLiteral("value is not an int"));
            m_prefs.setInt(key, value.get<qint64>());
        } else if (type == QLatin1String("double")) {
            if (!value.is_number()) throw failure(QStringLiteral("value is not a double"));
            m_prefs.setReal(key, value.get<double>());
        } else if (type == QLatin1String("String")) {
            if (!value.is_string()) throw failure(QStringLiteral("value is not a String"));
            m_prefs.setString(key, QString::fromStdString(value.get<std::string>()));
        } else {
            qWarning().noquote() << "无法恢复的数据类型: " + type.left(40) + ", key: " + key;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "恢复首选项设置失败: " + key + ": " + what(e);
    }
}

QCoro::Task<> BackupRestore::restoreKnowledgeBookMeta(const Json &index, QStringList books) {
    if (books.isEmpty()) co_return;
    std::optional<ArchivedPreference> read = readIndexPreference(index, kBookMetaKey);
    if (!read) co_return;
    notePreference(kBookMetaKey, *read);
    if (!read->value) co_return;
    // The entries of the books restored, by name; the other local entries stay.
    Json chosen = Json::object();
    for (const QString &book : books) {
        const std::string name = fromQString(book);
        if (const auto it = read->value->find(name); it != read->value->end()) chosen[name] = *it;
    }
    co_await mergeArchivedValue(kBookMetaKey, std::move(chosen));
}

// --- the check: what the restore will write ---

namespace {

// One file the restore writes: its staged source and its target under the documents root.
struct PlannedFile {
    QString source;
    QString target;         // relative to the documents root
    bool merge = false;     // JSON merged with the local file when both can be read
    bool eventBook = false; // with the event books' rule
};

// The parts of a restore in the order they are written (the journal's steps).
struct Plan {
    bool database = false;
    std::vector<PlannedFile> files;
    std::vector<Json> eventBooks; // read and checked
    bool preferences = false;
    QStringList books; // the knowledge books among the files (their names)

    QStringList parts() const {
        QStringList out;
        if (database) out << QString::fromLatin1(RestoreJournal::kDatabase);
        if (!files.empty()) out << QString::fromLatin1(RestoreJournal::kFiles);
        if (!eventBooks.empty()) out << QString::fromLatin1(RestoreJournal::kEventBooks);
        if (preferences) out << QString::fromLatin1(RestoreJournal::kPreferences);
        return out;
    }
};

// A failure of a step, in the current language; `detail` is the technical cause.
struct StepFailure {
    QString reason;
};

QString lacksFile(const QString &relative) {
    return L("备份缺少其索引列出的文件: ", "The backup lacks a file its index lists: ") + relative.left(200);
}

// The entries the extraction left out for their size, by path, and what the restore says of
// those it would have written.
struct LeftOutFiles {
    QHash<QString, BackupArchive::LeftOut> byPath;
    QStringList notes;

    // True (and noted once) when the path was left out.
    bool take(const QString &relative) {
        const auto it = byPath.constFind(relative);
        if (it == byPath.constEnd()) return false;
        const QString text = BackupArchive::leftOutText(*it, T::current().isChinese());
        if (!notes.contains(text)) notes << text;
        return true;
    }

    // Notes the rest of the chosen sections' entries, in path order: also those the item
    // selection could not choose (the preview offers none of them), but not one whose item the
    // selection turned off.
    void takeTheRest(const Json &sections, const Json &items) {
        QStringList paths = byPath.keys();
        paths.sort();
        for (const QString &path : paths) {
            const char *section = BackupArchive::previewCategory(path);
            if (sectionOn(sections, section) && !turnedOff(itemMapOf(items, section), path)) take(path);
        }
    }

private:
    // The ids an item selection names the entry's file by (as the planning below matches them).
    static QStringList idsOf(const QString &relative) {
        const QStringList parts = relative.split(QLatin1Char('/'));
        if (parts.size() >= 4 && parts[2] == QLatin1String("history")) return {parts[1]};
        if (parts.first() == QLatin1String("memories") && parts.last().endsWith(QLatin1String(".json")))
            return {parts.last().chopped(5)}; // "<chat id>.json"
        return candidateIds(parts.last());
    }

    // An item of the entry is there turned off, and none of its items is chosen.
    static bool turnedOff(const Json *itemMap, const QString &relative) {
        if (!narrows(itemMap)) return false;
        const QStringList ids = idsOf(relative);
        bool off = false;
        for (const auto &[key, value] : itemMap->items()) {
            if (!ids.contains(QString::fromStdString(key).section(QLatin1Char(':'), 0, 0))) continue;
            if (value == Json(true)) return false;
            off = true;
        }
        return off;
    }
};

// Chosen files of one folder among the index paths; fails when one is not in the archive
// (one left out for its size is noted instead).
void planFilesOfType(const QStringList &paths, const QString &staging, const QString &folder, const Json *itemMap,
                     LeftOutFiles &leftOut, std::vector<PlannedFile> &out) {
    const bool narrowing = narrows(itemMap);
    const QStringList ids = narrowing ? safeChosenIds(*itemMap) : QStringList();
    const QString prefix = folder + QLatin1Char('/');
    for (const QString &indexPath : paths) {
        if (!indexPath.startsWith(prefix)) continue;
        const std::optional<QString> relative = safeIndexPath(indexPath);
        if (!relative || !relative->startsWith(prefix)) {
            qWarning().noquote() << "BackupRestore - index path could leave its folder; skipped:" << indexPath.left(200);
            continue;
        }
        if (!BackupArchive::isBackupEntry(*relative)) {
            qWarning().noquote() << "BackupRestore - index path belongs to no store; skipped:" << relative->left(200);
            continue;
        }
        const QString source = staging + QLatin1Char('/') + *relative;
        const QStringList parts = relative->split(QLatin1Char('/'));
        const bool history = relative->contains(QLatin1String("/history/")) && parts.size() >= 4;
        if (narrowing) {
            bool taken = false;
            if (history) {
                // History files belong to their chat and are copied, never merged.
                taken = ids.contains(parts[1]);
            } else {
                for (const QString &candidate : candidateIds(parts.last())) taken = taken || ids.contains(candidate);
            }
            if (!taken) {
                qDebug().noquote() << "跳过未选中的文件: " + *relative;
                continue;
            }
        }
        if (!isStagedFile(source)) {
            if (leftOut.take(*relative)) continue;
            throw StepFailure{lacksFile(*relative)};
        }
        // A knowledge book's side file belongs to its book and is replaced: its segments carry
        // no id, so appending would double them at every restore.
        const bool sideFile = relative->endsWith(QLatin1String(".vector.json"));
        PlannedFile file;
        file.source = source;
        file.target = *relative;
        file.merge = relative->endsWith(QLatin1String(".json")) && !history && !sideFile;
        file.eventBook = folder == QLatin1String("eventbooks");
        out.push_back(std::move(file));
    }
}

// The event books of the staged eventbooks folder that can be stored (others are logged).
std::vector<Json> scanEventBooks(const QString &staging) {
    std::vector<Json> scanned;
    const QDir folder(staging + QStringLiteral("/eventbooks"));
    if (!folder.exists()) return scanned;
    for (const QFileInfo &info :
         folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        QString error;
        std::optional<Json> doc = readJsonFile(info.filePath(), &error);
        if (!doc || !doc->is_object()) {
            qWarning().noquote() << "解析备份事件书文件失败: " + info.fileName() + ": " +
                                        (doc ? QStringLiteral("not an object") : error);
            continue;
        }
        const Json id = doc->value("id", Json(info.completeBaseName().toStdString()));
        if (!id.is_string() || !isSafeFileName(QString::fromStdString(id.get<std::string>()))) {
            qWarning().noquote() << "解析备份事件书文件失败: " + info.fileName() + ": id is no plain file name";
            continue;
        }
        Json meta = doc->value("meta", Json::object());
        if (meta.is_object() && meta.contains("name") && !meta.at("name").is_string()) {
            qWarning().noquote() << "解析备份事件书文件失败: " + info.fileName() + ": name is not text";
            continue;
        }
        (*doc)["id"] = id;
        scanned.push_back(std::move(*doc));
    }
    return scanned;
}

// Long-term memories: every staged file, or those of the chosen chats that the archive holds
// (those left out for their size are noted).
void planMemories(const QString &staging, const Json *itemMap, LeftOutFiles &leftOut, std::vector<PlannedFile> &out) {
    const QDir archived(staging + QStringLiteral("/memories"));
    QStringList names;
    if (!itemMap) {
        for (auto it = leftOut.byPath.cbegin(); it != leftOut.byPath.cend(); ++it)
            if (it.key().startsWith(QLatin1String("memories/"))) names << it.key().mid(9);
        if (archived.exists()) names << archived.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        names.sort();
    } else {
        for (const QString &id : safeChosenIds(*itemMap)) names << id + QStringLiteral(".json");
    }
    for (const QString &name : names) {
        if (!isSafeFileName(name) || leftOut.take(QStringLiteral("memories/") + name) ||
            !isStagedFile(archived.filePath(name)))
            continue;
        out.push_back(PlannedFile{archived.filePath(name), QStringLiteral("memories/") + name});
    }
}

// Pictures of roles and masks: media/ by the chosen ids, and pictures elsewhere in the archive.
void planPictures(const QString &staging, const Json *roles, const Json *masks, std::vector<PlannedFile> &out) {
    const bool given = roles || masks;
    QStringList ids;
    if (roles) ids << safeChosenIds(*roles);
    if (masks) ids << safeChosenIds(*masks);
    const QDir media(staging + QStringLiteral("/media"));
    if (media.exists()) {
        for (const QString &name : media.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            if (given && !ids.isEmpty() && !namesChosenId(name, ids)) continue;
            out.push_back(PlannedFile{media.filePath(name), QStringLiteral("media/") + name});
        }
    }
    static const QStringList kExcluded{QStringLiteral("media/"), QStringLiteral("chats/"), QStringLiteral("stories/"),
                                       QStringLiteral("vectorBook/")};
    static const QStringList kImages{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                     QStringLiteral(".gif")};
    for (const QString &relative : BackupRestore::listFilesInDirectory(staging, kExcluded)) {
        bool image = false;
        for (const QString &ending : kImages) image = image || relative.endsWith(ending);
        if (!image || !BackupArchive::isBackupEntry(relative)) continue;
        const QString name = relative.section(QLatin1Char('/'), -1);
        bool take = !given || ids.isEmpty() || relative.contains(QLatin1String("avatar_")) ||
                    relative.contains(QLatin1String("background_")) || namesChosenId(name, ids);
        for (const QString &id : ids) take = take || relative.contains(QLatin1Char('/') + id + QLatin1Char('/'));
        if (take) out.push_back(PlannedFile{staging + QLatin1Char('/') + relative, relative});
    }
}

// One entry per target; a target named twice takes the later source.
void dropRepeatedTargets(std::vector<PlannedFile> &files) {
    QHash<QString, size_t> at;
    std::vector<PlannedFile> unique;
    for (PlannedFile &file : files) {
        if (const auto it = at.constFind(file.target); it != at.constEnd()) {
            unique[*it] = std::move(file);
            continue;
        }
        at.insert(file.target, unique.size());
        unique.push_back(std::move(file));
    }
    files = std::move(unique);
}

// The path as the file system spells it (a rename replaces its target, unlike QFile::rename).
std::filesystem::path nativePath(const QString &path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString partFileOf(const QString &documents, const QString &target) {
    return documents + QLatin1Char('/') + target + QLatin1String(RestoreJournal::kPartSuffix);
}

// The bytes of one planned file beside its target: the archived file, or the JSON merge with
// the local file when both read (an unmergeable pair takes the archived file).
void writePart(const PlannedFile &file, const QString &documents) {
    const QString target = documents + QLatin1Char('/') + file.target;
    const QString part = partFileOf(documents, file.target);
    StorageFiles::ensureFolder(QFileInfo(target).path());
    if (file.merge && QFileInfo::exists(target)) {
        QString error;
        std::optional<Json> local = readJsonFile(target, &error);
        std::optional<Json> archived = local ? readJsonFile(file.source, &error) : std::nullopt;
        if (local && archived) {
            if (std::optional<Json> merged = mergeDocuments(*local, *archived, file.eventBook)) {
                StorageFiles::writeAtomically(part, dumpJson(*merged).toUtf8());
                return;
            }
            qWarning().noquote() << "JSON数据类型不匹配，无法合并: " + file.target + " (" + local->type_name() + ", " +
                                        archived->type_name() + ")";
        } else {
            qWarning().noquote() << "合并JSON数据失败: " + file.target + ": " + error;
        }
    }
    if (!isStagedFile(file.source)) throw failure(QStringLiteral("Backup file missing: %1").arg(file.target));
    StorageFiles::copyAtomically(file.source, part);
}

// Writes every planned file beside its target, off the event loop. On a failure the files
// written so far go again and the failure's text is returned ("" when all were written).
QString writeParts(const std::vector<PlannedFile> &files, const QString &documents) {
    try {
        for (const PlannedFile &file : files) {
            writePart(file, documents);
            RestoreJournal::passStep(QString::fromLatin1(RestoreJournal::kFiles));
        }
        return QString();
    } catch (const std::exception &e) {
        QStringList targets;
        for (const PlannedFile &file : files) targets << file.target;
        BackupRestore::removeParts(targets, documents);
        return what(e);
    }
}

} // namespace

QStringList BackupRestore::listFilesInDirectory(const QString &folder, const QStringList &excludedPrefixes) {
    QStringList out;
    try {
        const QDir root(folder);
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = root.relativeFilePath(it.next());
            bool excluded = false;
            for (const QString &prefix : excludedPrefixes) excluded = excluded || relative.startsWith(prefix);
            if (!excluded && !QFileInfo(it.filePath()).isSymLink()) out << relative;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "列出目录文件失败: " + what(e);
    }
    out.sort();
    return out;
}

// Puts each written file in place of its target (a rename in its folder). Returns how many
// were put in place; stops at the first that cannot be (its text in *error).
int BackupRestore::commitParts(const QStringList &targets, const QString &documents, QString *error) {
    int done = 0;
    for (const QString &target : targets) {
        const QString part = partFileOf(documents, target);
        if (!QFileInfo::exists(part)) {
            ++done; // put in place by an earlier pass
            continue;
        }
        std::error_code failed;
        std::filesystem::rename(nativePath(part), nativePath(documents + QLatin1Char('/') + target), failed);
        if (failed) {
            if (error)
                *error =
                    QStringLiteral("cannot put %1 in place: %2").arg(target, QString::fromStdString(failed.message()));
            return done;
        }
        ++done;
        RestoreJournal::passStep(QString::fromLatin1(RestoreJournal::kFilesCommit));
    }
    return done;
}

void BackupRestore::removeParts(const QStringList &targets, const QString &documents) {
    // By folder: each file written beside its target, and what an atomic write of it that was
    // cut off left (<name>.kovra-restore.<random>).
    QHash<QString, QSet<QString>> byFolder;
    for (const QString &target : targets) {
        const QFileInfo part(partFileOf(documents, target));
        byFolder[part.path()].insert(part.fileName());
    }
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QDir folder(it.key());
        if (!folder.exists()) continue;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const qsizetype end = name.indexOf(QLatin1String(RestoreJournal::kPartSuffix));
            if (end < 0 || !it.value().contains(name.left(end) + QLatin1String(RestoreJournal::kPartSuffix))) continue;
            if (!QFile::remove(folder.filePath(name)))
                qWarning().noquote() << "BackupRestore - cannot remove" << folder.filePath(name);
        }
    }
}

QCoro::Task<int> BackupRestore::saveEventBooks(std::vector<Json> scanned, QString *error) {
    const bool chinese = T::current().isChinese();
    const std::vector<Json> localBooks = co_await m_eventBooks.getEventBooks();
    int saved = 0;
    for (Json &book : scanned) {
        const Json &id = book.at("id");
        const Json *local = nullptr;
        for (const Json &candidate : localBooks)
            if (candidate.is_object() && candidate.value("id", Json()) == id) {
                local = &candidate;
                break;
            }
        Json stored;
        if (local) {
            stored = *local;
            stored["events"] = mergeEvents(local->value("events", Json::array()), book.value("events", Json::array()));
        } else {
            stored = book;
            if (!stored.value("events", Json()).is_array()) stored["events"] = Json::array();
            if (!stored.value("meta", Json()).is_object()) stored["meta"] = Json::object();
            if (!stored["meta"].contains("name"))
                stored["meta"]["name"] = chinese ? "未命名事件书" : "Unnamed Event Book";
        }
        const bool written = co_await m_eventBooks.saveEventBook(stored);
        if (!written) {
            *error = L("无法保存事件书 %1", "the event book %1 cannot be saved")
                         .arg(QString::fromStdString(id.get<std::string>()).left(80));
            co_return saved;
        }
        ++saved;
    }
    co_return saved;
}

// --- the driver ---

namespace {

QString partName(const QString &part) {
    if (part == QLatin1String(RestoreJournal::kDatabase)) return L("数据库", "the database");
    if (part == QLatin1String(RestoreJournal::kFiles)) return L("文件", "the files");
    if (part == QLatin1String(RestoreJournal::kEventBooks)) return L("事件书", "the event books");
    if (part == QLatin1String(RestoreJournal::kPreferences)) return L("设置", "the settings");
    return part;
}

QString joined(const QStringList &texts) {
    if (texts.isEmpty()) return L("无", "nothing");
    return texts.join(L("、", ", "));
}

// The reason of a failure in words: the codec's failures by their kind, others as they are.
QString reasonOf(const std::exception &e) {
    const QString detail = what(e);
    if (const auto *zip = dynamic_cast<const ZipError *>(&e)) {
        switch (zip->code()) {
        case ZipError::Code::PasswordRequired:
            return L("备份已加密，但没有提供密码", "the backup is encrypted and no password was given");
        case ZipError::Code::WrongPassword:
        case ZipError::Code::AuthenticationFailed: return L("备份密码不正确", "the backup password is wrong");
        case ZipError::Code::TooLarge:
            return L("备份太大或磁盘空间不足（", "the backup is too large or the disk has too little free space (") +
                   detail + L("）", ")");
        case ZipError::Code::Unsupported:
            return L("备份使用了无法读取的格式（", "the backup uses a format this version cannot read (") + detail +
                   L("）", ")");
        case ZipError::Code::Io: return L("无法写入文件（", "a file could not be written (") + detail + L("）", ")");
        default:
            return L("备份文件已损坏或不是备份（", "the backup file is damaged or no backup (") + detail + L("）", ")");
        }
    }
    return detail;
}

} // namespace

QString BackupRestore::failureReport(const QString &step, const QString &reason, const QStringList &restored,
                                     const QStringList &notRestored) {
    QStringList restoredNames, notRestoredNames;
    for (const QString &part : restored) restoredNames << partName(part);
    for (const QString &part : notRestored) notRestoredNames << partName(part);
    return L("恢复失败（%1）：%2\n已恢复：%3。\n未恢复：%4。",
             "Restore failed while %1: %2\nRestored: %3.\nNot restored: %4.")
        .arg(step, reason, joined(restoredNames), joined(notRestoredNames));
}

QCoro::Task<bool> BackupRestore::restoreBackupSelective(QString archivePath, Json sections, Json items,
                                                        std::optional<QString> password) {
    m_lastError.clear();
    m_notes.clear();
    const QString staging = BackupArchive::workFolder(QStringLiteral("restore"));
    const QString documents = DataRoot::documentsRoot();
    if (!sections.is_object()) sections = Json::object();
    if (!items.is_object()) items = Json::object();
    // The step that runs, in words, and the parts written so far and still to write.
    QString step = L("检查备份", "checking the backup");
    QStringList restored, pending;
    QString failed;
    bool journaled = false;
    std::optional<BackupGuard> guard; // none when another backup operation holds the folders
    try {
        guard.emplace();

        // 1. Unpacking: only what the stores own; both disks must hold it.
        step = L("解压备份", "unpacking the backup");
        co_await BackupArchive::resetFolderLater(staging);
        LeftOutFiles leftOut;
        for (BackupArchive::LeftOut &entry :
             co_await BackupArchive::extractZipToDirectory(archivePath, staging, password, documents))
            leftOut.byPath.insert(entry.path, std::move(entry));

        // 2. The check: nothing is changed before every part has passed it.
        step = L("检查备份", "checking the backup");
        const QString indexPath = staging + QStringLiteral("/index.json");
        if (!isStagedFile(indexPath))
            throw StepFailure{L("备份索引文件不存在，无法恢复", "Backup index file not found")};
        QString error;
        std::optional<Json> index = readJsonFile(indexPath, &error);
        if (!index) throw StepFailure{L("备份索引文件无法读取: ", "Backup index file is not readable: ") + error};
        if (!index->is_object()) throw StepFailure{L("备份索引文件不是对象", "Backup index file is not an object")};
        auto files = index->find("files");
        if (files == index->end() || !files->is_array())
            throw StepFailure{L("备份索引没有文件列表", "Backup index has no file list")};
        QStringList paths;
        for (const Json &path : *files)
            if (path.is_string()) paths << QString::fromStdString(path.get<std::string>());

        Plan plan;
        const QString database = staging + QStringLiteral("/database/kovra_chat.db");
        // The page leaves a database out that its preview found damaged ("database": false).
        const bool databaseWanted = !(sections.contains("database") && sections["database"] == Json(false));
        plan.database = databaseWanted && QFileInfo(database).isFile() &&
                        (sectionOn(sections, "chats") || sectionOn(sections, "momentsConfigs") ||
                         sectionOn(sections, "kvdata"));
        if (plan.database) {
            const QString damage = co_await QtConcurrent::run(&BackupRestoreDatabase::damage, database);
            if (!damage.isEmpty())
                throw StepFailure{
                    L("备份中的数据库已损坏，无法读取（", "The backup's database is damaged and cannot be read (") +
                    damage + L("）", ")")};
        }
        const Json *chatItems = itemMapOf(items, "chats");
        if (sectionOn(sections, "chats"))
            planFilesOfType(paths, staging, QStringLiteral("chats"), chatItems, leftOut, plan.files);
        if (sectionOn(sections, "stories"))
            planFilesOfType(paths, staging, QStringLiteral("stories"), itemMapOf(items, "stories"), leftOut, plan.files);
        if (sectionOn(sections, "knowledgeBooks"))
            planFilesOfType(paths, staging, QStringLiteral("vectorBook"), itemMapOf(items, "knowledgeBooks"), leftOut,
                            plan.files);
        if (sectionOn(sections, "eventBooks")) {
            plan.eventBooks = scanEventBooks(staging);
            for (auto it = leftOut.byPath.cbegin(); it != leftOut.byPath.cend(); ++it)
                if (it.key().startsWith(QLatin1String("eventbooks/"))) leftOut.take(it.key());
            if (plan.eventBooks.empty())
                planFilesOfType(paths, staging, QStringLiteral("eventbooks"), itemMapOf(items, "eventBooks"), leftOut,
                                plan.files);
        }
        if (sectionOn(sections, "chats")) planMemories(staging, chatItems, leftOut, plan.files);
        planPictures(staging, itemMapOf(items, "roleConfigs"), itemMapOf(items, "maskConfigs"), plan.files);
        dropRepeatedTargets(plan.files);
        leftOut.takeTheRest(sections, items);
        for (const QString &text : leftOut.notes) note(text);
        for (const PlannedFile &file : plan.files)
            if (file.target.startsWith(QLatin1String("vectorBook/")) &&
                !file.target.endsWith(QLatin1String(".vector.json")))
                plan.books << file.target.mid(11);
        for (const char *key : {"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt", "customPrompts",
                                "injectedPrompts", "momentsConfigs", "homeSettings"})
            plan.preferences = plan.preferences || sectionOn(sections, key);
        // The books' groups and times come with them.
        plan.preferences = plan.preferences || (!plan.books.isEmpty() && archivedEntry(*index, kBookMetaKey));
        // What of the chosen preferences their stores cannot read is known now (and said
        // however the restore ends); those items are left as they are.
        for (const auto &[section, key] : kShapedPreferences)
            if (sectionOn(sections, section))
                if (const auto read = readIndexPreference(*index, QLatin1String(key)))
                    notePreference(QLatin1String(key), *read);
        if (!plan.books.isEmpty())
            if (const auto read = readIndexPreference(*index, kBookMetaKey)) notePreference(kBookMetaKey, *read);
        pending = plan.parts();
        QStringList targets;
        for (const PlannedFile &file : plan.files) targets << file.target;
        RestoreJournal::passStep(QStringLiteral("checked"));

        // From here on every step is in the journal, so that a restore cut off is named (and its
        // files step finished or undone) at the next start.
        RestoreJournal::State journal;
        journal.archive = QFileInfo(archivePath).fileName();
        journal.started = Clock::nowText();
        journal.parts = pending;
        auto enter = [&](const char *journalStep, const QString &words) {
            step = words;
            journal.step = QString::fromLatin1(journalStep);
            journal.targets = journal.step == QLatin1String(RestoreJournal::kFiles) ||
                                      journal.step == QLatin1String(RestoreJournal::kFilesCommit)
                                  ? targets
                                  : QStringList();
            RestoreJournal::write(journal);
            journaled = true;
            RestoreJournal::passStep(journal.step);
        };
        auto finished = [&](const char *part) {
            pending.removeAll(QString::fromLatin1(part));
            restored << QString::fromLatin1(part);
        };

        // 3. The database.
        BackupRestoreDatabase::Report report;
        if (plan.database) {
            enter(RestoreJournal::kDatabase, L("合并数据库", "merging the database"));
            BackupRestoreDatabase merger(m_database, m_mcpServers);
            try {
                report = co_await merger.merge(staging, sections, items);
            } catch (const std::exception &e) {
                const qsizetype merged = merger.progress().importedChats.size();
                throw StepFailure{reasonOf(e) + (merged > 0 ? L("；失败前已合并 %1 个聊天（每个都完整）",
                                                                "; %1 chats were merged before it failed (each one whole)")
                                                                  .arg(merged)
                                                            : QString())};
            }
            if (report.merged)
                qInfo().noquote() << "BackupRestore - merged" << report.importedChats.size() << "chats ("
                                  << report.skippedChats << "kept local )," << report.moments << "moments,"
                                  << report.kvRows << "notebook rows," << report.mcpServers << "MCP servers";
            finished(RestoreJournal::kDatabase);
        }

        // 4. The files: all written beside their targets, then all put in place.
        if (!plan.files.empty()) {
            enter(RestoreJournal::kFiles, L("写入文件", "writing the files"));
            const QString written = co_await QtConcurrent::run(&writeParts, plan.files, documents);
            if (!written.isEmpty()) throw StepFailure{written};
            enter(RestoreJournal::kFilesCommit, L("放置文件", "putting the files in place"));
            QString commitError;
            const int committed = commitParts(targets, documents, &commitError);
            if (committed < targets.size()) {
                removeParts(targets, documents);
                throw StepFailure{commitError + L("；%1 个文件中已放置 %2 个", "; %2 of %1 files were put in place")
                                                    .arg(targets.size())
                                                    .arg(committed)};
            }
            finished(RestoreJournal::kFiles);
        }

        // 5. The event books.
        if (!plan.eventBooks.empty()) {
            enter(RestoreJournal::kEventBooks, L("恢复事件书", "restoring the event books"));
            const int total = int(plan.eventBooks.size());
            QString bookError;
            const int saved = co_await saveEventBooks(std::move(plan.eventBooks), &bookError);
            if (saved < total)
                throw StepFailure{
                    bookError +
                    L("；%1 本事件书中已保存 %2 本", "; %2 of %1 event books were saved").arg(total).arg(saved)};
            finished(RestoreJournal::kEventBooks);
        }

        // 6. The preferences: each item logs its own failure and the restore goes on.
        if (plan.preferences) {
            enter(RestoreJournal::kPreferences, L("恢复设置", "restoring the settings"));
            co_await restorePreferences(*index, sections, items, plan.books);
            m_prefs.flush();
            finished(RestoreJournal::kPreferences);
        }
        RestoreJournal::remove();
        journaled = false;
        RestoreJournal::passStep(QStringLiteral("done"));

        if (!report.importedChats.isEmpty()) {
            if (const auto &hook = BackupRestoreHooks::importedChats()) {
                co_await hook(report.importedChats);
            } else {
                qInfo().noquote() << "BackupRestore - no persistent memory index; imported chats are not indexed";
            }
        }
        co_await BackupArchive::removeFolderLater(staging);

        if (sectionOn(sections, "eventBooks")) {
            try {
                const std::vector<Json> books = co_await m_eventBooks.getEventBooks();
                for (const Json &book : books)
                    qInfo().noquote() << "BackupRestore - event book"
                                      << str(book.value("meta", Json::object()), "name").left(80)
                                      << str(book, "id").left(80) << book.value("events", Json::array()).size();
            } catch (const std::exception &e) {
                qWarning().noquote() << "打印事件书恢复结果失败: " + what(e);
            }
        }
        co_return true;
    } catch (const StepFailure &e) {
        failed = e.reason;
    } catch (const std::exception &e) {
        failed = reasonOf(e);
    } catch (...) {
        failed = L("未知错误", "unknown failure");
    }
    if (pending.isEmpty() && restored.isEmpty()) pending << L("所选内容", "the chosen contents");
    m_lastError = failureReport(step, failed, restored, pending);
    if (!m_notes.isEmpty()) m_lastError += QLatin1Char('\n') + m_notes.join(QLatin1Char('\n'));
    qWarning().noquote() << "恢复备份失败: " + redactSecrets(m_lastError);
    // The failure is reported here and now: the journal is for restores cut off.
    if (journaled) RestoreJournal::remove();
    // The staged archive holds its keys: it goes after a failure too (unless the folder is
    // another operation's).
    if (guard) co_await BackupArchive::removeFolderLater(staging);
    co_return false;
}

QCoro::Task<> BackupRestore::restorePreferences(Json index, Json sections, Json items, QStringList books) {
    co_await restoreKnowledgeBookMeta(index, books);
    if (sectionOn(sections, "apiConfigs"))
        co_await restorePreferenceItem(index, QStringLiteral("api_configs"), nullptr);
    if (sectionOn(sections, "maskConfigs"))
        co_await restorePreferenceItem(index, QStringLiteral("mask_configs"), itemMapOf(items, "maskConfigs"));
    if (sectionOn(sections, "roleConfigs"))
        co_await restorePreferenceItem(index, QStringLiteral("role_configs"), itemMapOf(items, "roleConfigs"));
    if (sectionOn(sections, "systemPrompt"))
        for (const char *key : {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature"})
            co_await restorePreferenceItem(index, QString::fromLatin1(key), nullptr);
    if (sectionOn(sections, "customPrompts"))
        co_await restorePreferenceItem(index, QStringLiteral("custom_prompts"), nullptr);
    if (sectionOn(sections, "injectedPrompts"))
        co_await restorePreferenceItem(index, QStringLiteral("injected_prompts"), nullptr);
    if (sectionOn(sections, "momentsConfigs"))
        for (const char *key : {"moments_max_chat_records", "moments_enable_image_generation",
                                "moments_unsplash_access_key", "moments_selected_api_id"})
            co_await restorePreferenceItem(index, QString::fromLatin1(key), nullptr);
    if (sectionOn(sections, "homeSettings"))
        co_await restorePreferenceItem(index, QStringLiteral("home_api_urls"), nullptr);
}
