#pragma once
// Injected prompt files: the export document ({"prompts": [...]}, compact), its file name,
// the reading of an imported file in the own format or as a SillyTavern chat-completion
// preset, and the three import modes. Pure functions; the page does the files and dialogs.

#include "core/Json.h"

#include <QString>
#include <functional>
#include <stdexcept>

namespace InjectedPromptExchange {

// "Injected_Prompt_<ms>.json", or "注入提示词_<ms>.json" for Chinese.
QString exportFileName(qint64 epochMs, bool chinese);
// The compact text of {"prompts": prompts}.
QString exportText(const Json &prompts);

// A failure of the import whose text follows "Import failed: ".
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImportRead {
    enum class Status { Ok, InvalidFormat, NoPrompts, MissingId, MissingName, MissingContent };
    Status status = Status::Ok;
    Json entries = Json::array(); // the objects of `prompts`
    bool sillyTavern = false;     // some entry has `identifier`
};
// Reads the file's text. Throws ImportError for text that is not JSON or a `prompts` that
// is not a list of objects. Own-format entries are checked here (the first faulty one
// decides the status).
ImportRead read(const QString &text);

// Own-format entries with the defaults filled in (role "system", position "relative",
// depth 1, enableStatus "global") and the legacy words normalised; other keys carried over.
Json prepareOwn(const Json &entries);

// "Tavern Preset_<day>" / "酒馆预设_<day>".
QString presetGroupName(int dayOfMonth, bool chinese);
// Converts preset entries: markers and empty contents are skipped; ids are base + the
// entry's index; `injection_position` 1 places the prompt in the history, anything else
// with the system block; depth is `injection_depth` truncated, 1 when absent or below 1.
// Throws ImportError when a present `injection_depth` is not a number.
Json convertSillyTavern(const Json &entries, qint64 baseMs, const QString &groupName, const QString &unnamed);

// Sets `group` of every record when the (trimmed) group is not empty.
void applyGroup(Json &prepared, const QString &group);

enum class Mode { Merge, AddNew, Replace };
struct Applied {
    Json list = Json::array(); // the list to store
    int imported = 0;          // records taken in (0 in merge: nothing new, store nothing)
};
// `current` is the stored list read just before; `newId` gives the ids of "add_new".
Applied apply(const Json &current, Json prepared, Mode mode, const std::function<QString()> &newId);

} // namespace InjectedPromptExchange
