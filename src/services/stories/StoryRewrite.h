#pragma once
// The model's rewrites of a revealed talk: "Rewrite subsequent" replaces the talk and every
// talk after it by new ones written after the talks before it; "Rewrite sentence" replaces
// the talk alone by one new talk. The talk is found by its key before the request and again
// when the reply is in: when it is gone by then, nothing changes ("Error finding current
// talk position"); otherwise the reply applies at its index of that moment. Every step goes
// to the reasoning log; every outcome is told through the session.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

class StoryReaderSession;

class StoryRewrite {
public:
    StoryRewrite() = delete;

    // The talk's key stays among the generating keys for the whole run. Never throws.
    static QCoro::Task<> subsequent(std::shared_ptr<StoryReaderSession> session, QString key, int count,
                                    QString requirement, QStringList roleIds);
    static QCoro::Task<> single(std::shared_ptr<StoryReaderSession> session, QString key, QString requirement);
};
