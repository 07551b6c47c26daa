#pragma once
// The model's continuation of a story at its end: the request built from the story, its cast
// and its last talks, the reply parsed into talks, appended, saved and the first of them
// revealed. Every step goes to the reasoning log; every outcome is told through the session.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class AIService;
class StoryReaderSession;

class StoryContinuation {
public:
    StoryContinuation() = delete;

    // The reader's tap at the end: a continuation with the remembered settings. Nothing while
    // a continuation runs.
    static QCoro::Task<> generateStoryEndingDirect(std::shared_ptr<StoryReaderSession> session);
    // The custom dialog's "Continue writing" (after saveCustomSettings). Nothing while a
    // continuation runs.
    static QCoro::Task<> generateCustomStoryEnding(std::shared_ptr<StoryReaderSession> session, int count,
                                                   QString requirement, QStringList roleIds);

    // Without a requirement: the continuation with the whole cast. With one (possibly empty):
    // the requirement as `suggestion`, and with role ids the names of those roles as
    // `roles_list` and the role restriction. Never throws; the generation key is set for the
    // whole run and removed on every path.
    static QCoro::Task<> run(std::shared_ptr<StoryReaderSession> session, int count, std::optional<QString> requirement,
                             QStringList roleIds);

    // The prompt of the template under the key (the user's override, else the built-in one)
    // filled with the variables, sent as the story's request; the trimmed reply. Each step
    // goes to the reasoning log.
    static QCoro::Task<QString> ask(std::shared_ptr<StoryReaderSession> session, std::shared_ptr<AIService> service,
                                    const char *templateKey, QString builtIn, Json variables);
    // The talks of a reply (ids kept apart from the story's), with the parser's log lines.
    static Json parseReply(StoryReaderSession &session, const QString &reply);
    // The talks of a reply meant to hold `count` of them, each outcome logged and told: an
    // empty reply and one without a talk are errors (no talks returned), fewer talks than
    // asked a warning (the talks are used all the same).
    static Json parseBatch(StoryReaderSession &session, const QString &reply, int count);
};
