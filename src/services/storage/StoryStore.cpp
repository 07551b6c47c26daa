// Stories: the story's own document text, one file per story in <documents>/stories.
#include "services/storage/StoryStore.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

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

// <folder>/<id>.json; an id that is not one safe file name by itself is refused.
QString storyPath(const QString &id) {
    safeChildPath(folder(), id);
    return safeChildPath(folder(), id + QStringLiteral(".json"));
}

// A listed value as text: a text as it is, other values as their JSON text; none for null.
std::optional<std::string> textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return dumpJson(*it).toStdString();
}

} // namespace

QCoro::Task<QString> StoryStore::addStoryConfig(Json story) {
    try {
        std::optional<QString> id = idOf(story);
        StorageFiles::ensureFolder(folder());
        if (!id) {
            // Two quick adds never share a file: the millisecond is raised until the name is free.
            qint64 ms = Clock::nowMillis();
            while (QFileInfo::exists(storyPath(QString::number(ms)))) ++ms;
            id = QString::number(ms);
        }
        const QString path = storyPath(*id);
        QByteArray content("{}");
        if (const auto it = story.find("content"); it != story.end() && !it->is_null())
            content = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : dumpJson(*it).toUtf8();
        StorageFiles::writeAtomically(path, content);
        qInfo().noquote() << "Story saved to file: " + path;
        co_return *id;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error adding story config: " + what(e);
        throw;
    }
}

QCoro::Task<std::vector<Json>> StoryStore::getStoryConfigs() {
    std::vector<Json> out;
    try {
        StorageFiles::ensureFolder(folder());
        QDir dir(folder());
        if (!dir.exists()) co_return out;
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            try {
                const QString content = QString::fromUtf8(StorageFiles::readAll(info.filePath()));
                QString error;
                const auto parsed = parseOutsideJson(content, OutsideJson::kMaxTextBytes, &error);
                if (!parsed) throw std::runtime_error(error.toStdString());
                if (!parsed->is_object()) throw std::runtime_error("not an object");
                const Json &doc = *parsed;
                Json meta = Json::object();
                if (const auto m = doc.find("meta"); m != doc.end() && !m->is_null()) {
                    if (!m->is_object()) throw std::runtime_error("meta is not an object");
                    meta = *m;
                }
                const auto pick = [&](const char *metaKey, const char *topKey) {
                    if (auto v = textOf(meta, metaKey)) return *v;
                    if (auto v = textOf(doc, topKey)) return *v;
                    return std::string();
                };
                Json entry = Json::object();
                entry["id"] = info.fileName().chopped(5).toStdString();
                entry["title"] = pick("name", "title");
                entry["author"] = pick("author", "author");
                entry["description"] = pick("detail", "description");
                entry["content"] = content.toStdString();
                out.push_back(std::move(entry));
            } catch (const std::exception &e) {
                qWarning().noquote() << "Error reading story file " + info.filePath() + ": " + what(e);
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error getting story configs: " + what(e);
        co_return std::vector<Json>{};
    }
    co_return out;
}

QCoro::Task<> StoryStore::deleteStoryConfig(Json story) {
    try {
        const std::optional<QString> id = idOf(story);
        if (!id) throw std::runtime_error("Story ID is null");
        const QString path = storyPath(*id);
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
