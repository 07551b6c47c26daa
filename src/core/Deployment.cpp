/*
 * Answers lookups from two layers: an override set for the tests first, then the JSON resource,
 * which is read and parsed once, at the first lookup that gets past the overrides. Texts and lists
 * have separate overrides, so replacing a key for value() does not change what list() gives for
 * it.
 */
#include "core/Deployment.h"

#include "core/Json.h"

#include <QFile>
#include <QHash>

namespace Deployment {

namespace {
const Json &settings() {
    static const Json values = [] {
        QFile file(QStringLiteral(":/kovra/deployment.json"));
        // A resource that cannot be opened or parsed, or is not an object, counts as an empty
        // object, so lookups need no error path.
        if (!file.open(QIODevice::ReadOnly)) return Json::object();
        auto parsed = parseJson(file.readAll().toStdString());
        return parsed && parsed->is_object() ? *parsed : Json::object();
    }();
    return values;
}

QHash<QString, QStringList> &listOverrides() {
    static QHash<QString, QStringList> overrides;
    return overrides;
}
QHash<QString, QString> &valueOverrides() {
    static QHash<QString, QString> overrides;
    return overrides;
}
} // namespace

QString value(const char *key) {
    const QString name = QString::fromLatin1(key);
    // Asks whether the key is there, not whether its text is filled: an override of "" still hides
    // the shipped value.
    if (const auto it = valueOverrides().constFind(name); it != valueOverrides().constEnd()) return *it;
    return str(settings(), key);
}

QStringList list(const char *key) {
    const QString name = QString::fromLatin1(key);
    if (const auto it = listOverrides().constFind(name); it != listOverrides().constEnd()) return *it;
    QStringList out;
    const auto it = settings().find(key);
    if (it == settings().end() || !it->is_array()) return out;
    for (const Json &entry : *it)
        if (entry.is_string()) out << toQString(entry.get<std::string>());
    return out;
}

void setListForTests(const char *key, std::optional<QStringList> values) {
    const QString name = QString::fromLatin1(key);
    if (values) listOverrides().insert(name, *values);
    else listOverrides().remove(name);
}

void setValueForTests(const char *key, std::optional<QString> value) {
    const QString name = QString::fromLatin1(key);
    if (value) valueOverrides().insert(name, *value);
    else valueOverrides().remove(name);
}

} // namespace Deployment
