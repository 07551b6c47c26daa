#pragma once
// The question when an imported story's id is stored already: "Found duplicate story", the
// stored and the imported titles, and Cancel / Create new story / Overwrite existing story.
//
// Object names: the dialog "StoryDuplicateDialog", its buttons "StoryDuplicateCancel",
// "StoryDuplicateNew", "StoryDuplicateOverwrite"; through DialogAwait it finishes with
// kNewStory or kOverwrite (anything else cancels).

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace StoryDuplicateDialog {

inline constexpr int kNewStory = 10;
inline constexpr int kOverwrite = 11;

// True to overwrite, false to import as a new story, none to cancel (also Esc and closing).
QCoro::Task<std::optional<bool>> ask(QWidget *parent, QString storedTitle, QString importedTitle);

} // namespace StoryDuplicateDialog
