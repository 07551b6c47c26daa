#pragma once
// The provider-neutral interface of every model backend. Implementations are built by the
// service factory; the rest of the application holds them as AIService.
//
// No operation throws synchronously: the coroutines fail when awaited (AIError or HttpError,
// both std::runtime_error with the message as what()), and the stream delivers its failure
// from next() (see AIStream.h).

#include "core/Json.h"
#include "services/ai/AIStream.h"
#include "services/ai/AITypes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class AIService {
public:
    virtual ~AIService() = default;

    // The whole reply.
    virtual QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) = 0;
    // Returns at once; items, the end and failures arrive on the stream.
    virtual AIStream createChatCompletionStream(AIChatRequest request) = 0;
    // Model names for the configuration dialog.
    virtual QCoro::Task<QStringList> getModelList() = 0;
    // One image: {"url": address} or {"base64": data, "mime": type}.
    virtual QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) = 0;
    // Releases what the service holds; the service is not used afterwards.
    virtual void dispose() = 0;

    virtual AIApiSpec apiSpec() const = 0;
};
