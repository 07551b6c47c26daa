#pragma once
// Stories: the story's own document text, one file per story in <documents>/stories/<id>.json.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class StoryStore {
public:
    // Stores the story's `content` text ("{}" without one) under its id, or under a fresh
    // epoch-millisecond id; returns the id. Failures are logged and thrown.
    QCoro::Task<QString> addStoryConfig(Json story);
    // {id, title, author, description, content} per readable story file.
    QCoro::Task<std::vector<Json>> getStoryConfigs();
    QCoro::Task<> deleteStoryConfig(Json story);
};
