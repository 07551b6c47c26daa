#pragma once
// The LivePage settings' environment variables as the settings page edits them: the map a
// save stores from the rows, and the stored text kept aside before it is overwritten when
// it cannot be read.

#include "core/Json.h"

#include <QList>
#include <QString>
#include <utility>

class Preferences;

namespace LivePageEnvSettings {

// Name -> value from the rows in order: both trimmed, rows without a name left out; a name
// given twice keeps its first place and takes the last value.
Json variablesOf(const QList<std::pair<QString, QString>> &rows);

// When `livepage_env_variables` holds text that is no JSON object, copies it to
// `livepage_env_variables_unreadable_<ms>` (a free key); true when it did.
bool keepAsideUnreadable(Preferences &preferences);

} // namespace LivePageEnvSettings
