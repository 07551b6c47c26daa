/*
 * Puts SpeechService behind the chat pages' speech interface; speak() waits for the service to
 * start and then for its playbackEnded().
 */
#include "services/voice/ChatReadAloud.h"

#include "services/voice/SpeechService.h"

#include <QPointer>

ChatReadAloud::ChatReadAloud() : m_service(std::make_unique<SpeechService>()) {
    // The service is also the context object, so the connection ends with it. The callback is
    // copied first, so it may be replaced while it runs.
    QObject::connect(m_service.get(), &SpeechService::playingStateChanged, m_service.get(), [this](bool playing) {
        if (auto notify = onPlayingChanged) notify(playing);
    });
}

ChatReadAloud::~ChatReadAloud() = default;

QCoro::Task<> ChatReadAloud::speak(QString text, Json apiConfig, Json role, QString filterMode) {
    QPointer<SpeechService> service(m_service.get());
    co_await service->speak(std::move(text), std::move(apiConfig), std::move(role), std::move(filterMode));
    // The service may be destroyed during the first wait.
    if (!service) co_return;
    co_await service->playbackEnded();
}

QCoro::Task<> ChatReadAloud::stop() { co_await m_service->stop(); }

bool ChatReadAloud::isPlaying(const QString &text) const { return m_service->isPlaying(text); }

void ChatReadAloud::dispose() { m_service->dispose(); }

void ChatReadAloud::registerFeature() {
    ChatPageMedia::registerSpeechFactory([] { return std::make_unique<ChatReadAloud>(); });
}
