// Stories: the story's own document text, one file per story in <documents>/stories.
#include "services/storage/StoryStore.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/VectorFileCache.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace {

using Stamp = VectorFileCache::Stamp;

// From this many changed files, or this many bytes of them, a listing parses on the pool.
constexpr int kPooledFiles = 4;
constexpr qint64 kPooledBytes = 512 * 1024;

std::atomic<int> g_parses{0};

QString folder() { return DataRoot::documentsRoot() + QStringLiteral("/stories"); }

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The id of a story map: a text as it is, an integer as its digits; none otherwise.
std::optional<QString> idOf(const Json &story) {
    if (!story.is_object()) return std::nullopt;
    const auto it = story.find("id");
    if (it == story.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    throw std::invalid_argument("the story id is not a text");
}

// A listed value as text: a text as it is, other values as their JSON text; none for null.
std::optional<std::string> textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return dumpJson(*it).toStdString();
}

// One version of one file, as the last listing read it.
struct Cached {
    Stamp stamp;
    StoryStore::Listed listed;
};

QHash<QString, Cached> &cache() {
    static QHash<QString, Cached> value;
    return value;
}

struct Pending {
    QString path;
    QString id;
    Stamp stamp;
};

struct Parsed {
    StoryStore::Listed listed;
    QString error; // set when the file is left out
};

// Reads and parses one file; touches nothing shared, so it may run on the pool.
Parsed parseFile(const Pending &file) {
    Parsed out;
    try {
        QByteArray content = StorageFiles::readAll(file.path);
        QString error;
        const auto parsed = parseOutsideJson(content, OutsideJson::kMaxTextBytes, &error);
        if (!parsed) throw std::runtime_error(error.toStdString());
        if (!parsed->is_object()) throw std::runtime_error("not an object");
        const Json &doc = *parsed;
        static const Json kEmpty = Json::object();
        const Json *meta = &kEmpty;
        if (const auto m = doc.find("meta"); m != doc.end() && !m->is_null()) {
            if (!m->is_object()) throw std::runtime_error("meta is not an object");
            meta = &*m;
        }
        const auto pick = [&](const char *metaKey, const char *topKey) {
            if (auto v = textOf(*meta, metaKey)) return *v;
            if (auto v = textOf(doc, topKey)) return *v;
            return std::string();
        };
        auto entry = std::make_shared<Json>(Json::object());
        (*entry)["id"] = file.id.toStdString();
        (*entry)["title"] = pick("name", "title");
        (*entry)["author"] = pick("author", "author");
        (*entry)["description"] = pick("detail", "description");
        (*entry)["content"] = std::string(content.constData(), size_t(content.size()));
        out.listed.pictures = StoryStore::picturesOf(doc);
        out.listed.entry = std::move(entry);
    } catch (const std::exception &e) {
        out.error = what(e);
    }
    return out;
}

} // namespace

int StoryStore::parseCount() { return g_parses.load(); }

QString StoryStore::pathOf(const QString &id) {
    // The id alone must be one safe name, so that "<id>.json" is too and says nothing else.
    safeChildPath(folder(), id);
    return safeChildPath(folder(), id + QStringLiteral(".json"));
}

QStringList StoryStore::picturesOf(const Json &document) {
    QStringList mains, others;
    const auto roles = document.is_object() ? document.find("roles") : document.end();
    if (!document.is_object() || roles == document.end() || !roles->is_array()) return {};
    for (const Json &role : *roles) {
        if (!role.is_object()) continue;
        std::optional<std::string> picture = textOf(role, "avatar");
        if (!picture || picture->empty()) picture = textOf(role, "base64");
        if (!picture || picture->empty()) continue;
        const auto main = role.find("ismain");
        const bool isMain = main != role.end() && main->is_boolean() && main->get<bool>();
        (isMain ? mains : others) << toQString(*picture);
        if (mains.size() >= kListedPictures) break;
    }
    QStringList out = mains + others;
    if (out.size() > kListedPictures) out.resize(kListedPictures);
    return out;
}

QCoro::Task<QString> StoryStore::addStoryConfig(Json story) {
    try {
        std::optional<QString> id = idOf(story);
        StorageFiles::ensureFolder(folder());
        if (!id) {
            // Two quick adds never share a file: the millisecond is raised until the name is free.
            qint64 ms = Clock::nowMillis();
            while (QFileInfo::exists(pathOf(QString::number(ms)))) ++ms;
            id = QString::number(ms);
        }
        const QString path = pathOf(*id);
        QByteArray content("{}");
        if (const auto it = story.find("content"); it != story.end() && !it->is_null())
            content = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : dumpJson(*it).toUtf8();
        cache().remove(path);
        StorageFiles::writeAtomically(path, content);
        qInfo().noquote() << "Story saved to file: " + path;
        co_return *id;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error adding story config: " + what(e);
        throw;
    }
}

QCoro::Task<std::vector<StoryStore::Listed>> StoryStore::listStories() {
    std::vector<Listed> out;
    try {
        const QString dirPath = folder();
        StorageFiles::ensureFolder(dirPath);
        QDir dir(dirPath);
        if (!dir.exists()) co_return out;
        // Listed without sorting (which would look up every file again), then sorted by name.
        QStringList names;
        for (QDirIterator it(dirPath, {QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot); it.hasNext();)
            names.append(it.nextFileInfo().fileName());
        std::sort(names.begin(), names.end());
        // Each file in name order: the cached listing of its version, or a slot to parse.
        std::vector<std::optional<Listed>> found;
        std::vector<size_t> pendingAt;
        QList<Pending> pending;
        qint64 pendingBytes = 0;
        QSet<QString> seen;
        for (const QString &name : names) {
            if (!name.endsWith(QStringLiteral(".json"))) continue;
            const QString path = dirPath + QLatin1Char('/') + name;
            const std::optional<Stamp> stamp = VectorFileCache::stampOf(path);
            if (!stamp) continue;
            seen.insert(path);
            if (const auto hit = cache().constFind(path); hit != cache().cend() && hit->stamp == *stamp) {
                found.emplace_back(hit->listed);
                continue;
            }
            pendingAt.push_back(found.size());
            found.emplace_back(std::nullopt);
            pending.append(Pending{path, name.chopped(5), *stamp});
            pendingBytes += stamp->size;
        }
        // Files gone from the folder leave the cache.
        const QString prefix = dirPath + QLatin1Char('/');
        for (auto it = cache().begin(); it != cache().end();) {
            if (it.key().startsWith(prefix) && !seen.contains(it.key())) it = cache().erase(it);
            else ++it;
        }
        QList<Parsed> parsed;
        if (pending.size() >= kPooledFiles || pendingBytes >= kPooledBytes) {
            QFuture<Parsed> future = QtConcurrent::mapped(pending, parseFile);
            co_await QFuture<void>(future);
            parsed = future.results();
        } else {
            for (const Pending &p : std::as_const(pending)) parsed.append(parseFile(p));
        }
        g_parses += int(pending.size());
        for (qsizetype i = 0; i < pending.size() && i < parsed.size(); ++i) {
            const Pending &p = pending[i];
            Parsed &result = parsed[i];
            if (!result.listed.entry) {
                qWarning().noquote() << "Error reading story file " + p.path + ": " + result.error;
                cache().remove(p.path);
                continue;
            }
            // Kept only when the file did not change while it was read.
            if (VectorFileCache::stampOf(p.path) == p.stamp) cache().insert(p.path, Cached{p.stamp, result.listed});
            else cache().remove(p.path);
            found[pendingAt[size_t(i)]] = std::move(result.listed);
        }
        for (auto &item : found)
            if (item) out.push_back(std::move(*item));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error getting story configs: " + what(e);
        co_return std::vector<Listed>{};
    }
    co_return out;
}

QCoro::Task<std::vector<Json>> StoryStore::getStoryConfigs() {
    const std::vector<Listed> listed = co_await listStories();
    std::vector<Json> out;
    out.reserve(listed.size());
    for (const Listed &l : listed) out.push_back(*l.entry);
    co_return out;
}

QCoro::Task<> StoryStore::deleteStoryConfig(Json story) {
    try {
        const std::optional<QString> id = idOf(story);
        if (!id) throw std::runtime_error("Story ID is null");
        const QString path = pathOf(*id);
        cache().remove(path);
        if (QFileInfo::exists(path)) {
            if (!QFile::remove(path)) throw std::runtime_error(("Cannot delete " + path).toStdString());
            qInfo().noquote() << "Story deleted: " + path;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error deleting story config: " + what(e);
        throw;
    }
    co_return;
}
