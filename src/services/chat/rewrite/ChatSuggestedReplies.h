#pragma once
// Two suggested replies for the user of one chat page (a QObject child of the page): the chat's
// model is asked with the conversation's context and the suggestion instruction, and the two
// first non-blank lines of the answer (after its reasoning block) fill the two slots, as they
// stream in. The panel opens when the request begins; once the user hid it (by typing) it stays
// hidden while the slots still fill. The page is busy for sends while the request runs; every
// path frees it again.
//
// It reads the page's busy state and the messages of its message model, and tells its sink
// (ChatSuggestionSink) the panel's state and the toasts; the sink also assembles the request's
// context and gives the chat service.

#include "core/Json.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatPageSink.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class AIService;
class ChatMessageModel;

// What the suggested replies tell the page and ask of it.
class ChatSuggestionSink : public ChatPageSink {
public:
    // Opens or hides the panel of the suggested replies.
    virtual void setSuggestionsShown(bool shown) = 0;
    // The rows a request for `messages` (the last one the current message) sends, assembled as a
    // send of the page would (with its limits and active event); may warn on the page.
    virtual QCoro::Task<std::vector<Json>> contextFor(Json chatRecord, std::vector<Json> messages) = 0;
    // The page's chat service, made from the record's `api` when not yet made; throws when it
    // cannot be.
    virtual std::shared_ptr<AIService> chatService() = 0;
    // The global temperature, when its switch is on.
    virtual std::optional<double> temperature() const = 0;
};

class ChatSuggestedReplies : public QObject {
    Q_OBJECT
public:
    // `messages`: the page's message model (its window, hidden continue requests included, is
    // read while the page is shown).
    ChatSuggestedReplies(std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *messages,
                         std::shared_ptr<ChatSuggestionSink> sink, QObject *owner);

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
    std::vector<Json> shownMessages() const;

    std::shared_ptr<ChatBusyState> m_busyState;
    QPointer<const ChatMessageModel> m_messages;
    std::shared_ptr<ChatSuggestionSink> m_sink;
    // The page's busy state while the request runs.
    ChatBusyScope m_busy;
    bool m_generating = false;
    QStringList m_suggestions{QString(), QString()};
};
