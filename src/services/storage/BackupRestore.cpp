#include "services/storage/BackupRestore.h"

#include "core/OutsideName.h"
#include "core/Redact.h"
#include "core/SafePath.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupGuard.h"
#include "services/storage/BackupRestoreDatabase.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "services/zip/ZipExtractor.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <stdexcept>

using namespace BackupRestoreMerge;

namespace {

const char *const kListKeys[] = {"api_configs", "mask_configs", "role_configs", "injected_prompts"};

bool isListKey(const QString &key) {
    for (const char *k : kListKeys)
        if (key == QLatin1String(k)) return true;
    return false;
}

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

void copyInto(const QString &source, const QString &target) {
    if (!isStagedFile(source)) throw failure(QStringLiteral("Backup file missing: %1").arg(source));
    StorageFiles::ensureFolder(QFileInfo(target).path());
    StorageFiles::copyAtomically(source, target);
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
        co_await m_storage.apiConfigs().saveApiConfigs(std::move(list));
        co_return;
    }
    m_prefs.setString(key, dumpJson(list));
}

QCoro::Task<> BackupRestore::writeArchivedText(QString key, QString text) {
    if (key == QLatin1String("api_configs")) {
        // Raw text would put keys into the preferences file: only a list is taken.
        std::optional<Json> list = parse(text.toUtf8());
        if (!list || !list->is_array()) throw failure(QStringLiteral("archived api_configs is not a list"));
        co_await m_storage.apiConfigs().saveApiConfigs(std::move(*list));
        co_return;
    }
    m_prefs.setString(key, text);
}

QCoro::Task<> BackupRestore::mergePreferenceData(QString key, Json value, QString type) {
    if (type != QLatin1String("String") || !value.is_string()) co_return;
    const QString text = QString::fromStdString(value.get<std::string>());
    const bool list = isListKey(key);
    std::exception_ptr failed;
    try {
        QString error;
        std::optional<Json> archived = parse(text.toUtf8(), &error);
        if (!archived) throw failure(error);
        if (list ? !archived->is_array() : !archived->is_object())
            throw failure(QStringLiteral("archived value is of another kind"));
        cleanArchivedNames(key, *archived);
        std::optional<Json> current = currentJson(key, list);
        if (!current) {
            co_await writeList(key, *archived);
            co_return;
        }
        // The API configurations merge over the filled list, so local keys stay where the
        // archive holds none for that configuration.
        if (key == QLatin1String("api_configs")) current = co_await m_storage.apiConfigs().getApiConfigs();
        co_await writeList(key, list ? mergeListById(*current, *archived) : mergeObject(*current, *archived));
        co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << "合并首选项数据失败: " + key + ": " + what(e);
        failed = std::current_exception();
    }
    if (failed) co_await writeArchivedText(key, text);
}

QCoro::Task<> BackupRestore::mergePreferenceListData(QString key, Json chosen) {
    try {
        std::optional<Json> current = currentJson(key, true);
        co_await writeList(key, current ? mergeChosenItems(*current, chosen) : chosen);
    } catch (const std::exception &e) {
        qWarning().noquote() << "合并首选项列表数据失败: " + key + ": " + what(e);
        m_prefs.setString(key, dumpJson(chosen));
    }
}

QCoro::Task<> BackupRestore::restorePreferenceItem(const Json &index, QString key, const Json *detailedOptions) {
    try {
        auto shared = index.find("shared_preferences");
        if (shared == index.end() || !shared->is_object()) co_return;
        auto entry = shared->find(key.toStdString());
        if (entry == shared->end()) co_return;
        if (!entry->is_object() || !entry->contains("type") || !entry->at("type").is_string())
            throw failure(QStringLiteral("entry has no type"));
        const QString type = QString::fromStdString(entry->at("type").get<std::string>());
        const Json value = entry->value("value", Json());

        if (detailedOptions && (key == QLatin1String("mask_configs") || key == QLatin1String("role_configs")) &&
            type == QLatin1String("String") && value.is_string()) {
            QString error;
            std::optional<Json> decoded = parse(QByteArray::fromStdString(value.get<std::string>()), &error);
            if (!decoded) qWarning().noquote() << "解析细粒度恢复数据失败: " + key + ": " + error;
            if (decoded && decoded->is_array()) {
                Json kept = Json::array();
                for (const Json &item : *decoded) {
                    if (!item.is_object() || !item.contains("id")) {
                        kept.push_back(item);
                        continue;
                    }
                    auto chosen = detailedOptions->find(itemKeyOf(item).toStdString());
                    if (chosen != detailedOptions->end() && chosen->is_boolean() && chosen->get<bool>())
                        kept.push_back(item);
                }
                cleanArchivedNames(key, kept);
                co_await mergePreferenceListData(key, std::move(kept));
                co_return;
            }
        }
        if (isListKey(key) || key == QLatin1String("custom_prompts")) {
            co_await mergePreferenceData(key, value, type);
            co_return;
        }
        if (key == QLatin1String("moments_unsplash_access_key")) {
            // A key: the secure store, never the preferences file.
            if (type != QLatin1String("String") || !value.is_string())
                throw failure(QStringLiteral("value is not a String"));
            co_await m_storage.moments().saveMomentsUnsplashAccessKey(QString::fromStdString(value.get<std::string>()));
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

// --- files ---

void BackupRestore::restoreFilesOfType(const QStringList &paths, const QString &staging, const QString &documents,
                                       const QString &folder, const Json *itemMap) {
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
        const QString source = staging + QLatin1Char('/') + *relative;
        const QString target = documents + QLatin1Char('/') + *relative;
        const QStringList parts = relative->split(QLatin1Char('/'));
        const bool history = relative->contains(QLatin1String("/history/")) && parts.size() >= 4;
        if (narrowing) {
            if (history) {
                // History files belong to their chat and are copied, never merged.
                if (ids.contains(parts[1])) copyInto(source, target);
                else qDebug().noquote() << "跳过未选中的文件: " + *relative;
                continue;
            }
            bool taken = false;
            for (const QString &candidate : candidateIds(parts.last())) taken = taken || ids.contains(candidate);
            if (!taken) {
                qDebug().noquote() << "跳过未选中的文件: " + *relative;
                continue;
            }
        }
        // A knowledge book's side file belongs to its book and is replaced: its segments carry
        // no id, so appending would double them at every restore.
        const bool sideFile = relative->endsWith(QLatin1String(".vector.json"));
        if (relative->endsWith(QLatin1String(".json")) && !relative->contains(QLatin1String("/history/")) &&
            !sideFile && QFileInfo::exists(target) && isStagedFile(source)) {
            QString error;
            std::optional<Json> local = readJsonFile(target, &error);
            std::optional<Json> archived = local ? readJsonFile(source, &error) : std::nullopt;
            if (local && archived) {
                if (std::optional<Json> merged = mergeDocuments(*local, *archived, folder == QLatin1String("eventbooks"))) {
                    StorageFiles::writeAtomically(target, dumpJson(*merged).toUtf8());
                    continue;
                }
                qWarning().noquote() << "JSON数据类型不匹配，无法合并: " + *relative + " (" + local->type_name() +
                                            ", " + archived->type_name() + ")";
            } else {
                qWarning().noquote() << "合并JSON数据失败: " + *relative + ": " + error;
            }
        }
        copyInto(source, target);
    }
}

QCoro::Task<> BackupRestore::restoreEventBooks(QString staging, const Json *itemMap, QStringList paths,
                                               QString documents) {
    try {
        const bool chinese = T::current().isChinese();
        std::vector<Json> scanned;
        const QDir folder(staging + QStringLiteral("/eventbooks"));
        if (folder.exists()) {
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
        }
        if (scanned.empty()) {
            restoreFilesOfType(paths, staging, documents, QStringLiteral("eventbooks"), itemMap);
            co_return;
        }
        const std::vector<Json> localBooks = co_await m_storage.eventBooks().getEventBooks();
        for (Json &book : scanned) {
            const Json &id = book.at("id");
            const Json *local = nullptr;
            for (const Json &candidate : localBooks)
                if (candidate.is_object() && candidate.value("id", Json()) == id) {
                    local = &candidate;
                    break;
                }
            Json saved;
            if (local) {
                saved = *local;
                saved["events"] = mergeEvents(local->value("events", Json::array()), book.value("events", Json::array()));
            } else {
                saved = book;
                if (!saved.value("events", Json()).is_array()) saved["events"] = Json::array();
                if (!saved.value("meta", Json()).is_object()) saved["meta"] = Json::object();
                if (!saved["meta"].contains("name"))
                    saved["meta"]["name"] = chinese ? "未命名事件书" : "Unnamed Event Book";
            }
            const bool written = co_await m_storage.eventBooks().saveEventBook(saved);
            if (!written)
                qWarning().noquote() << "处理事件书文件失败: " + QString::fromStdString(id.get<std::string>());
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "扫描备份事件书失败: " + what(e);
    }
}

void BackupRestore::restoreMemoriesData(const QString &staging, const QString &documents, const Json *itemMap) {
    try {
        const QDir archived(staging + QStringLiteral("/memories"));
        if (!archived.exists()) return;
        const QString target = documents + QStringLiteral("/memories");
        StorageFiles::ensureFolder(target);
        QStringList names;
        if (!itemMap) {
            names = archived.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        } else {
            for (const QString &id : safeChosenIds(*itemMap)) names << id + QStringLiteral(".json");
        }
        for (const QString &name : names) {
            if (!isSafeFileName(name) || !isStagedFile(archived.filePath(name))) continue;
            StorageFiles::copyAtomically(archived.filePath(name), target + QLatin1Char('/') + name);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "恢复长期记忆失败: " + what(e);
    }
}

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

void BackupRestore::restoreMediaFilesSelective(const QString &staging, const QString &documents, const Json *roles,
                                               const Json *masks) {
    try {
        const bool given = roles || masks;
        QStringList ids;
        if (roles) ids << safeChosenIds(*roles);
        if (masks) ids << safeChosenIds(*masks);
        const QDir media(staging + QStringLiteral("/media"));
        if (media.exists()) {
            try {
                const QString target = documents + QStringLiteral("/media");
                StorageFiles::ensureFolder(target);
                for (const QString &name : media.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
                    if (given && !ids.isEmpty() && !namesChosenId(name, ids)) continue;
                    StorageFiles::copyAtomically(media.filePath(name), target + QLatin1Char('/') + name);
                }
            } catch (const std::exception &e) {
                qWarning().noquote() << "恢复媒体文件失败: " + what(e);
            }
        }
        static const QStringList kExcluded{QStringLiteral("media/"), QStringLiteral("chats/"),
                                           QStringLiteral("stories/"), QStringLiteral("vectorBook/")};
        static const QStringList kImages{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                         QStringLiteral(".gif")};
        for (const QString &relative : listFilesInDirectory(staging, kExcluded)) {
            bool image = false;
            for (const QString &ending : kImages) image = image || relative.endsWith(ending);
            if (!image) continue;
            const QString name = relative.section(QLatin1Char('/'), -1);
            bool take = !given || ids.isEmpty() || relative.contains(QLatin1String("avatar_")) ||
                        relative.contains(QLatin1String("background_")) || namesChosenId(name, ids);
            for (const QString &id : ids) take = take || relative.contains(QLatin1Char('/') + id + QLatin1Char('/'));
            if (!take) continue;
            const QString target = documents + QLatin1Char('/') + relative;
            StorageFiles::ensureFolder(QFileInfo(target).path());
            StorageFiles::copyAtomically(staging + QLatin1Char('/') + relative, target);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "选择性恢复媒体文件失败: " + what(e);
    }
}

// --- the driver ---

QCoro::Task<bool> BackupRestore::restoreBackupSelective(QString archivePath, Json sections, Json items,
                                                        std::optional<QString> password) {
    m_lastError.clear();
    const QString staging = BackupArchive::workFolder(QStringLiteral("restore"));
    try {
        BackupGuard guard;
        if (!sections.is_object()) sections = Json::object();
        if (!items.is_object()) items = Json::object();
        const bool chinese = T::current().isChinese();

        co_await BackupArchive::resetFolderLater(staging);
        co_await BackupArchive::extractZipToDirectory(archivePath, staging, password);
        const QString indexPath = staging + QStringLiteral("/index.json");
        if (!isStagedFile(indexPath))
            throw failure(chinese ? QStringLiteral("备份索引文件不存在，无法恢复")
                                  : QStringLiteral("Backup index file not found"));
        QString error;
        std::optional<Json> index = readJsonFile(indexPath, &error);
        if (!index) throw failure(QStringLiteral("Backup index file is not readable: ") + error);
        if (!index->is_object()) throw failure(QStringLiteral("Backup index file is not an object"));

        // 1. Preferences: each item logs its own failure and the restore goes on.
        if (sectionOn(sections, "apiConfigs"))
            co_await restorePreferenceItem(*index, QStringLiteral("api_configs"), nullptr);
        if (sectionOn(sections, "maskConfigs"))
            co_await restorePreferenceItem(*index, QStringLiteral("mask_configs"), itemMapOf(items, "maskConfigs"));
        if (sectionOn(sections, "roleConfigs"))
            co_await restorePreferenceItem(*index, QStringLiteral("role_configs"), itemMapOf(items, "roleConfigs"));
        if (sectionOn(sections, "systemPrompt"))
            for (const char *key : {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature"})
                co_await restorePreferenceItem(*index, QString::fromLatin1(key), nullptr);
        if (sectionOn(sections, "customPrompts"))
            co_await restorePreferenceItem(*index, QStringLiteral("custom_prompts"), nullptr);
        if (sectionOn(sections, "injectedPrompts"))
            co_await restorePreferenceItem(*index, QStringLiteral("injected_prompts"), nullptr);
        if (sectionOn(sections, "momentsConfigs"))
            for (const char *key : {"moments_max_chat_records", "moments_enable_image_generation",
                                    "moments_unsplash_access_key", "moments_selected_api_id"})
                co_await restorePreferenceItem(*index, QString::fromLatin1(key), nullptr);
        if (sectionOn(sections, "homeSettings"))
            co_await restorePreferenceItem(*index, QStringLiteral("home_api_urls"), nullptr);

        // 2. Files.
        const QString documents = DataRoot::documentsRoot();
        auto files = index->find("files");
        if (files == index->end() || !files->is_array()) throw failure(QStringLiteral("Backup index has no file list"));
        QStringList paths;
        for (const Json &path : *files)
            if (path.is_string()) paths << QString::fromStdString(path.get<std::string>());
        if (sectionOn(sections, "chats"))
            restoreFilesOfType(paths, staging, documents, QStringLiteral("chats"), itemMapOf(items, "chats"));
        if (sectionOn(sections, "stories"))
            restoreFilesOfType(paths, staging, documents, QStringLiteral("stories"), itemMapOf(items, "stories"));
        if (sectionOn(sections, "knowledgeBooks"))
            restoreFilesOfType(paths, staging, documents, QStringLiteral("vectorBook"),
                               itemMapOf(items, "knowledgeBooks"));
        if (sectionOn(sections, "eventBooks"))
            co_await restoreEventBooks(staging, itemMapOf(items, "eventBooks"), paths, documents);
        if (sectionOn(sections, "chats")) restoreMemoriesData(staging, documents, itemMapOf(items, "chats"));
        restoreMediaFilesSelective(staging, documents, itemMapOf(items, "roleConfigs"), itemMapOf(items, "maskConfigs"));

        // 3. The database.
        if (QFileInfo(staging + QStringLiteral("/database")).isDir()) {
            BackupRestoreDatabase database(m_storage);
            const BackupRestoreDatabase::Report report = co_await database.merge(staging, sections, items);
            if (report.merged)
                qInfo().noquote() << "BackupRestore - merged" << report.importedChats.size() << "chats ("
                                  << report.skippedChats << "kept local )," << report.moments << "moments,"
                                  << report.kvRows << "notebook rows," << report.mcpServers << "MCP servers";
            if (!report.importedChats.isEmpty()) {
                if (const auto &hook = BackupRestoreHooks::importedChats()) {
                    co_await hook(report.importedChats);
                } else {
                    qInfo().noquote() << "BackupRestore - no persistent memory index; imported chats are not indexed";
                }
            }
        }
        co_await BackupArchive::removeFolderLater(staging);

        if (sectionOn(sections, "eventBooks")) {
            try {
                const std::vector<Json> books = co_await m_storage.eventBooks().getEventBooks();
                for (const Json &book : books)
                    qInfo().noquote() << "BackupRestore - event book"
                                      << str(book.value("meta", Json::object()), "name").left(80)
                                      << str(book, "id").left(80) << book.value("events", Json::array()).size();
            } catch (const std::exception &e) {
                qWarning().noquote() << "打印事件书恢复结果失败: " + what(e);
            }
        }
        co_return true;
    } catch (const std::exception &e) {
        m_lastError = what(e);
    } catch (...) {
        m_lastError = QStringLiteral("unknown failure");
    }
    qWarning().noquote() << "恢复备份失败: " + m_lastError;
    co_return false;
}
