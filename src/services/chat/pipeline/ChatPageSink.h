#pragma once
// What a unit of the chat core that works for one chat page (the reply's follow-ups, the
// event checks, rewrite and undo, the topic archive, the suggested replies) tells that page
// and the little it asks of it. Each unit's own sink adds what only that unit needs. The
// page's features implement the sinks over the page and its pipeline; tests record them. A
// sink never throws.

#include "services/chat/pipeline/ChatPageSettings.h"
#include "utils/prompts/PromptOverrides.h"

#include <QString>

class ChatPageSink {
public:
    virtual ~ChatPageSink() = default;

    // Still shown: false once the page began to close.
    virtual bool pageShown() const = 0;
    // The page's settings in force, the working chat record among them.
    virtual const ChatPageSettings &settings() const = 0;
    // The prompt overrides read when the page's services were set up.
    virtual PromptOverrideMap customPrompts() const = 0;

    virtual void showInfo(const QString &message) = 0;
    virtual void showWarning(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
};
