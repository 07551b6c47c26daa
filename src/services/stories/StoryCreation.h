#pragma once
// A new story from the creation page's form: the document with an empty list of talks, the
// chosen roles as its cast (the first ticked is the main role), stored under the current
// epoch milliseconds as its id.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace StoryCreation {

struct Form {
    QString title;
    QString author;
    QString description;
    QString prompt;
};

// The document, keys in this order: meta {title, author ("Unknown" when blank), description,
// name, detail, id}, roles, talks [], system_prompt (null when blank), created_at,
// last_read_index 0. Texts are trimmed.
Json document(const Form &form, const Json &selection, const QString &id, const QString &createdAt);

// Stores the story (the form must have a title, a description and at least one role) and
// returns its id. Throws the storage's failure.
QCoro::Task<QString> create(Form form, Json selection);

} // namespace StoryCreation
