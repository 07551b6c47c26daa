/*
 * Adapts the application's services to the small interfaces the voice call works with. The
 * adapters forward each call and hold no logic of their own. Audio goes to the application-wide
 * AudioService, while recognition, synthesis and chat each own a private service that lives as
 * long as its adapter. real() assembles them into one set.
 */
#include "services/voice/VoiceCallBackends.h"

#include "services/ai_factory/ChatService.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/vad/MicVoiceActivityDetector.h"
#include "services/voice/AudioService.h"
#include "services/voice/TtsService.h"
#include "services/voice/VoiceRecognitionService.h"

namespace {

// Has no state: each instance drives the same AudioService queue, so stopping or clearing here
// affects whatever else uses that queue.
class ServiceAudio : public CallAudio {
public:
    QCoro::Task<> playAsset() override { return AudioService::instance().playAsset(); }
    QCoro::Task<> play(QString path) override { return AudioService::instance().play(std::move(path)); }
    QCoro::Task<> enqueue(QString path) override { return AudioService::instance().enqueue(std::move(path)); }
    QCoro::Task<> stop() override { return AudioService::instance().stop(); }
    QCoro::Task<> clearQueue() override { return AudioService::instance().clearQueue(); }
    bool isPlaying() const override { return AudioService::instance().isPlaying(); }
    bool hasQueuedItems() const override { return AudioService::instance().hasQueuedItems(); }
    QList<QMetaObject::Connection> subscribe(QObject *context, std::function<void(bool)> onState,
                                             std::function<void()>) override {
        // The queue reports its failures as "not playing"; it has no error stream of its own.
        return {QObject::connect(&AudioService::instance(), &AudioService::playingStateChanged, context,
                                 std::move(onState))};
    }
};

class ServiceRecognizer : public CallRecognizer {
public:
    QCoro::Task<QString> recognize(std::vector<float> samples, Json apiConfig) override {
        return m_service.recognizeSpeech(std::move(samples), std::move(apiConfig));
    }
    void dispose() override { m_service.dispose(); }

private:
    VoiceRecognitionService m_service;
};

// Leaves the speech filter at its default, on, so bracketed passages are not spoken. A switch to
// the fallback inside the service lasts as long as this adapter.
class ServiceSynthesizer : public CallSynthesizer {
public:
    QCoro::Task<QString> generate(QString text, Json apiConfig, Json role) override {
        return m_service.generateAudio(std::move(text), std::move(apiConfig), std::move(role));
    }

private:
    TtsService m_service;
};

class ServiceChat : public CallChat {
public:
    AIStream stream(Json apiConfig, Json messages, std::optional<double> temperature) override {
        return m_service.sendMessageStream(std::move(apiConfig), std::move(messages), temperature);
    }
    QCoro::Task<QString> send(Json apiConfig, Json messages, std::optional<double> temperature) override {
        return m_service.sendMessage(std::move(apiConfig), std::move(messages), temperature);
    }

private:
    ChatService m_service;
};

} // namespace

// Each call builds new recognition, synthesis and chat services, so one set's fallback state does
// not reach another. The detector and the vector search are stored as functions: nothing is
// created for them until the call invokes them.
VoiceCallBackends VoiceCallBackends::real(Preferences &preferences) {
    VoiceCallBackends b;
    b.detector = [] { return MicVoiceActivityDetector::create(); };
    b.audio = std::make_shared<ServiceAudio>();
    b.recognizer = std::make_unique<ServiceRecognizer>();
    b.synthesizer = std::make_unique<ServiceSynthesizer>();
    b.chat = std::make_unique<ServiceChat>();
    b.data = std::make_shared<StorageChatDataSource>(preferences);
    b.vectorSearch = [](const Json &apiConfig) { return makeVectorSearch(apiConfig); };
    return b;
}
