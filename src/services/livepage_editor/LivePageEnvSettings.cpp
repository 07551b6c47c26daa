/*
 * Builds the map of environment variables from the edited rows and rescues stored text that is no
 * JSON object. keepAsideUnreadable has to run before a save overwrites the stored variables,
 * because it reads the old text from their key and leaves it there.
 */
#include "services/livepage_editor/LivePageEnvSettings.h"

#include "core/OutsideJson.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "utils/filters/TextChars.h"

#include <QDebug>

namespace LivePageEnvSettings {

namespace {
const QString kKey = QStringLiteral("livepage_env_variables");
}

Json variablesOf(const QList<std::pair<QString, QString>> &rows) {
    Json out = Json::object();
    for (const auto &[name, value] : rows) {
        const QString key = trimText(name);
        if (key.isEmpty()) continue;
        // An empty value is kept: the rows ("A", "1") and (" A ", "") give {"A": ""}.
        out[fromQString(key)] = fromQString(trimText(value));
    }
    return out;
}

bool keepAsideUnreadable(Preferences &prefs) {
    const auto read = prefs.readString(kKey);
    if (!read.value || read.value->isEmpty()) return false;
    const std::optional<Json> parsed = parseOutsideJson(*read.value, OutsideJson::kMaxTextBytes);
    // An array or a number parses as JSON but is no map, so it is kept aside too.
    if (parsed && parsed->is_object()) return false;
    qint64 ms = Clock::nowMillis();
    QString aside = kKey + QStringLiteral("_unreadable_") + QString::number(ms);
    while (prefs.contains(aside)) aside = kKey + QStringLiteral("_unreadable_") + QString::number(++ms);
    prefs.setString(aside, *read.value);
    qWarning().noquote() << "LivePage settings - unreadable environment variables kept aside as" << aside;
    return true;
}

} // namespace LivePageEnvSettings
