#pragma once
// Two suggested replies for the user of one chat page (a QObject child of the page): the chat's
// model is asked with the conversation's context and the suggestion instruction, and the two
// first non-blank lines of the answer (after its reasoning block) fill the two slots, as they
// stream in. The panel opens when the request begins; once the user hid it (by typing) it stays
// hidden while the slots still fill. The page is busy for sends while the request runs; every path frees it again.

#include "core/Json.h"
#include "services/chat/pipeline/ChatBusy.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class ChatPipeline;

class ChatSuggestedReplies : public QObject {
    Q_OBJECT
public:
    ChatSuggestedReplies(std::shared_ptr<ChatPipeline> pipeline, QObject *owner);

    // Starts the request and returns when it ended; a second call while one runs does nothing.
    QCoro::Task<> generateSuggestedReplies();

    bool isGenerating() const { return m_generating; }
    // Exactly two texts; an empty one is a slot still waiting.
    const QStringList &suggestions() const { return m_suggestions; }

    // The two first non-blank lines of a reply after its reasoning block (not trimmed).
    static QStringList splitSuggestions(const QString &reply);
    // The instruction's history: the last six messages as "name: text" lines.
    static QString historyText(const std::vector<Json> &messages, const QString &charName, const QString &userName);
    // The closing user line of the request.
    static QString closingLine();

signals:
    // The panel's state changed (shown, running, slots).
    void changed(bool shown, bool generating, QStringList suggestions);

private:
    void fill(const QString &whole);
    // Tells the listeners of the slots; the view's panel is shown or hidden only when tellView.
    void publish(bool shown, bool tellView);
    void finish(bool shown);

    std::weak_ptr<ChatPipeline> m_pipeline;
    // The page's busy state while the request runs.
    ChatBusyScope m_busy;
    bool m_generating = false;
    QStringList m_suggestions{QString(), QString()};
};
