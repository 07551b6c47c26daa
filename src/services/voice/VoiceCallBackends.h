#pragma once
// What the voice call talks to, each behind a small interface so the call's state machine can
// be driven in tests: the voice-activity detector, the playback queue (AudioService), speech
// recognition, speech synthesis, the chat model, and the stores of memories and knowledge
// books with the embedding search. VoiceCallBackends::real() puts in the application's
// services.

#include "core/Json.h"
#include "services/ai/AIStream.h"
#include "services/vad/VoiceActivityDetector.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatDataSource;
class ChatVectorSearch;
class Preferences;

// The call's playback queue (AudioService::instance() in the application).
class CallAudio {
public:
    virtual ~CallAudio() = default;
    virtual QCoro::Task<> playAsset() = 0; // the looping ringtone
    virtual QCoro::Task<> play(QString path) = 0;
    virtual QCoro::Task<> enqueue(QString path) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> clearQueue() = 0;
    virtual bool isPlaying() const = 0;
    virtual bool hasQueuedItems() const = 0;
    // Follows the playing flag (values may repeat) and failures of that stream; the
    // connections end with `context` or when disconnected.
    virtual QList<QMetaObject::Connection> subscribe(QObject *context, std::function<void(bool playing)> onState,
                                                     std::function<void()> onError) = 0;
};

class CallRecognizer {
public:
    virtual ~CallRecognizer() = default;
    virtual QCoro::Task<QString> recognize(std::vector<float> samples, Json apiConfig) = 0;
    virtual void dispose() = 0;
};

class CallSynthesizer {
public:
    virtual ~CallSynthesizer() = default;
    // The path of an audio file of the text.
    virtual QCoro::Task<QString> generate(QString text, Json apiConfig, Json role) = 0;
};

class CallChat {
public:
    virtual ~CallChat() = default;
    // Pieces of whole sentences.
    virtual AIStream stream(Json apiConfig, Json messages, std::optional<double> temperature) = 0;
    virtual QCoro::Task<QString> send(Json apiConfig, Json messages, std::optional<double> temperature) = 0;
};

struct VoiceCallBackends {
    VoiceActivityDetector::Factory detector;
    std::shared_ptr<CallAudio> audio;
    std::unique_ptr<CallRecognizer> recognizer;
    std::unique_ptr<CallSynthesizer> synthesizer;
    std::unique_ptr<CallChat> chat;
    // Memories (the enabled ones) and the knowledge books' side files.
    std::shared_ptr<ChatDataSource> data;
    // The embedding search of an API configuration, or null when it names no embedding model.
    std::function<std::shared_ptr<ChatVectorSearch>(const Json &apiConfig)> vectorSearch;

    // The application's: the microphone detector, AudioService, VoiceRecognitionService,
    // TtsService (its own client, fallback off), ChatService, the stores over `preferences`.
    static VoiceCallBackends real(Preferences &preferences);
};
