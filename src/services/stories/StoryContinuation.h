#pragma once
// The model's continuation of a story at its end: the request built from the story, its cast
// and its last talks, the reply parsed into talks, appended, saved and the first of them
// revealed. Every step goes to the reasoning log; every outcome is told through the session.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class StoryReaderSession;

class StoryContinuation {
public:
    StoryContinuation() = delete;

    // Without a requirement: the continuation with the whole cast. With one (possibly empty):
    // the requirement as `suggestion`, and with role ids the names of those roles as
    // `roles_list` and the role restriction. Never throws; the generation key is set for the
    // whole run and removed on every path.
    static QCoro::Task<> run(std::shared_ptr<StoryReaderSession> session, int count, std::optional<QString> requirement,
                             QStringList roleIds);

    // The texts that the rewrite shares.
    static QString shortfallLogLine(qsizetype parsed, int count);
    static QString shortfallWarning(qsizetype parsed, int count);
};
