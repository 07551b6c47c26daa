#pragma once
// The two dialogs about one talk: editing its text and rewriting it by the model.
//
// Object names: "StoryEditDialog" with "StoryEditField", "StoryEditCancel", "StoryEditSave";
// "StoryRewriteSentenceDialog" with "StoryRewriteQuote", "StoryRequirement",
// "StoryDialogCancel", "StoryDialogConfirm".

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace StoryTalkDialogs {

// "Edit dialog content": the new text, trimmed; none for Cancel. Saving a blank text shows
// "Dialog content cannot be empty" and keeps the dialog open.
QCoro::Task<std::optional<QString>> editText(QWidget *parent, QString text);

// "Rewrite sentence": the trimmed requirement; none for Cancel.
QCoro::Task<std::optional<QString>> rewriteSentence(QWidget *parent, QString text);

} // namespace StoryTalkDialogs
