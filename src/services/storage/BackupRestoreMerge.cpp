#include "services/storage/BackupRestoreMerge.h"

#include "core/OutsideJson.h"

#include <QHash>
#include <QRegularExpression>

namespace BackupRestoreMerge {

std::optional<Json> parse(const QByteArray &text, QString *error) {
    return parseOutsideJson(text, kMaxJsonBytes, error);
}

bool looksLikeId(const QString &text) {
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression word(QStringLiteral("^[a-zA-Z0-9]+$"));
    if (uuid.match(text).hasMatch() || digits.match(text).hasMatch()) return true;
    return text.size() <= 16 && word.match(text).hasMatch();
}

QString extractIdFromFileName(const QString &fileName) {
    QString rest = fileName;
    if (const qsizetype dot = rest.lastIndexOf(QLatin1Char('.')); dot >= 0 && dot + 1 < rest.size()) rest.truncate(dot);
    const QStringList parts = rest.split(QLatin1Char('_'));
    if (parts.size() > 1) {
        if (looksLikeId(parts.first())) return parts.first();
        if (looksLikeId(parts.last())) return parts.last();
    }
    return rest;
}

QString idText(const Json &id) {
    if (id.is_string()) return QString::fromStdString(id.get<std::string>());
    return dumpJson(id);
}

QStringList chosenIds(const Json &itemMap) {
    QStringList out;
    if (!itemMap.is_object()) return out;
    for (const auto &[key, value] : itemMap.items()) {
        if (!value.is_boolean() || !value.get<bool>()) continue;
        const QString id = QString::fromStdString(key).section(QLatin1Char(':'), 0, 0);
        if (!id.isEmpty()) out << id;
    }
    return out;
}

bool narrows(const Json *itemMap) { return itemMap && itemMap->is_object() && !itemMap->empty(); }

Json mergeListById(const Json &current, const Json &archived) {
    Json out = Json::array();
    QHash<QString, size_t> at;
    auto take = [&](const Json &list) {
        if (!list.is_array()) return;
        for (const Json &item : list) {
            if (!item.is_object() || !item.contains("id")) continue;
            const QString id = idText(item.at("id"));
            if (auto it = at.find(id); it != at.end()) {
                out[*it] = item;
            } else {
                at.insert(id, out.size());
                out.push_back(item);
            }
        }
    };
    take(current);
    take(archived);
    return out;
}

Json mergeObject(const Json &current, const Json &archived) {
    Json out = current.is_object() ? current : Json::object();
    if (archived.is_object())
        for (const auto &[key, value] : archived.items()) out[key] = value;
    return out;
}

Json mergeChosenItems(const Json &current, const Json &chosen) {
    Json out = current.is_array() ? current : Json::array();
    if (!chosen.is_array()) return out;
    for (const Json &item : chosen) {
        bool replaced = false;
        if (item.is_object() && item.contains("id")) {
            for (Json &element : out) {
                if (element.is_object() && element.contains("id") && element.at("id") == item.at("id")) {
                    element = item;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(item);
    }
    return out;
}

Json mergeEvents(const Json &local, const Json &archived) {
    return mergeChosenItems(local.is_array() ? local : Json::array(), archived.is_array() ? archived : Json::array());
}

QString itemKeyOf(const Json &item) {
    QString name = QStringLiteral("unnamed");
    if (auto it = item.find("name"); it != item.end() && !it->is_null())
        name = it->is_string() ? QString::fromStdString(it->get<std::string>()) : dumpJson(*it);
    return idText(item.at("id")) + QLatin1Char(':') + name;
}

std::optional<Json> mergeDocuments(const Json &local, const Json &archived, bool eventBook) {
    if (eventBook && local.is_object() && archived.is_object() && local.contains("events") &&
        archived.contains("events")) {
        Json out = local;
        out["events"] = mergeEvents(local.at("events"), archived.at("events"));
        return out;
    }
    if (local.is_object() && archived.is_object()) return mergeObject(local, archived);
    if (local.is_array() && archived.is_array()) return mergeChosenItems(local, archived);
    return std::nullopt;
}

} // namespace BackupRestoreMerge
