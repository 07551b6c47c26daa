#pragma once
// The reader's "Share story": the story that the reader has open (its entry, with the
// reading position) goes out as a JSON file (StoryExport), with its messages.

#include "services/stories/StoryDocument.h"

#include <QCoro/QCoroTask>

namespace StoryShareAction {

QCoro::Task<> exportStory(StoryEntry entry);

} // namespace StoryShareAction
