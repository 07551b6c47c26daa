#pragma once
// The read-aloud service and the background media of one chat page, reached through
// factories that the voice and media services register. Without a registered voice
// service, reading aloud fails with "Speech service not available"; without a media service,
// no background layer is drawn.

#include "core/Json.h"
#include "services/chat/page/ChatPageLayout.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

class ChatSpeech {
public:
    virtual ~ChatSpeech() = default;
    // Stops what plays, filters the text by the mode, plays it; ends when playback is over.
    // Throws on a synthesis failure.
    virtual QCoro::Task<> speak(QString text, Json apiConfig, Json role, QString filterMode) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual bool isPlaying(const QString &text) const = 0;
    virtual void dispose() = 0;
    // Called on every change of the playing flag.
    std::function<void(bool playing)> onPlayingChanged;
};

// The background layers of one page, drawn into a host widget behind the content.
class ChatBackgroundMedia {
public:
    virtual ~ChatBackgroundMedia() = default;
    virtual void setLayers(const QList<ChatPageLayout::BackgroundLayer> &layers, QWidget *host) = 0;
    // Which video layer is visible and playing.
    virtual void setTalking(bool talking) = 0;
    // Pause and seek to the start, both videos.
    virtual void stopVideos() = 0;
    // Pause both videos (while the conversation settings are open); resume plays the shown one.
    virtual void pauseVideos() {}
    virtual void resumeVideos() {}
};

namespace ChatPageMedia {

using SpeechFactory = std::function<std::unique_ptr<ChatSpeech>()>;
using BackgroundFactory = std::function<std::unique_ptr<ChatBackgroundMedia>()>;

void registerSpeechFactory(SpeechFactory factory);
void registerBackgroundFactory(BackgroundFactory factory);
// A new read-aloud service: the registered one, else one that is never playing and whose
// speak fails with "Speech service not available" / "语音服务不可用".
std::unique_ptr<ChatSpeech> createSpeech();
// The toast of a failed read-aloud: "Speech synthesis failed: " / "语音合成失败：" once, then
// the failure's text (which may hold the prefix already), secrets removed.
QString speechFailureText(const std::exception &error);
// The registered media service, or null (no layer drawn).
std::unique_ptr<ChatBackgroundMedia> createBackground();

// Opens a LivePage over the page of the chat: {slug, name, htmlCode, data, chatId, api}. Registered
// by the LivePage overlay; unset, nothing opens.
using LivePageOpener = std::function<void(Json request)>;
void registerLivePageOpener(LivePageOpener opener);
LivePageOpener livePageOpener();

// Speech synthesis for LivePages: the MP3 bytes of a text for an API configuration and a role
// configuration (speechFilter: strip brackets, tags and pictographs first). Throws on failure.
// Registered by the voice services; unset, speechSynthesis() is empty and LivePages answer
// {"error": "Speech service not available"}.
using SpeechSynthesis =
    std::function<QCoro::Task<QByteArray>(QString text, Json apiConfig, Json roleConfig, bool speechFilter)>;
void registerSpeechSynthesis(SpeechSynthesis synthesis);
SpeechSynthesis speechSynthesis();

} // namespace ChatPageMedia
