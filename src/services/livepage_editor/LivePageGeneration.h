#pragma once
// One request that has the model write a LivePage (or rewrite the one in the form): the
// system prompt from the generator or modifier template (the user's override as stored),
// the pictures as data URLs, the configuration copy that takes the vision model for
// pictures, and the reply text. Nothing is stored.

#include "core/Json.h"
#include "services/livepage_editor/LivePageForm.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace LivePageGeneration {

// The configuration exists and names a vision model.
bool hasVisionModel(const Json &config);

// The modifier template with "{{current_config}}" replaced by the form's record when the form
// is filled, else the generator template; `customPrompts` is the stored override map.
QString systemPrompt(const LivePageFields &form, const Json &customPrompts);

// The configuration a request goes with: the vision model (and its address, key and kind where
// set) when pictures go along; "4096" output tokens when none are configured.
Json requestConfig(const Json &config, bool withPictures);

// [system, user] with the trimmed description; imageUrls only when there are pictures.
Json requestMessages(const QString &systemPrompt, const QString &description, const QStringList &imageUrls);

// "System:\n" + prompt + "\n\nUser:\n" + trimmed description.
QString copiedPrompt(const QString &systemPrompt, const QString &description);

struct Request {
    Json config; // the LivePage configuration as stored
    LivePageFields form;
    QString description;
    QStringList pictures; // file paths
};

// Sends the request: the prompt (overrides read now), the pictures converted one after the
// other, one whole reply. Throws what reading the overrides or the request throws. `send`
// replaces the chat service (tests); unset, ChatService::sendMessage.
using Send = std::function<QCoro::Task<QString>(Json config, Json messages)>;
QCoro::Task<QString> generate(Request request, Send send = {});

} // namespace LivePageGeneration
