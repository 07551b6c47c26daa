#pragma once
// Read-aloud for the chat pages (ChatPageMedia's ChatSpeech) over SpeechService: speak()
// ends when the playback it started is over (end, error, stop or a newer speak), so a page
// keeps its talking video for as long as the speech lasts; onPlayingChanged follows the
// service's published playing state.

#include "services/chat/page/ChatPageMedia.h"

#include <memory>

class SpeechService;

class ChatReadAloud : public ChatSpeech {
public:
    ChatReadAloud();
    ~ChatReadAloud() override;

    QCoro::Task<> speak(QString text, Json apiConfig, Json role, QString filterMode) override;
    QCoro::Task<> stop() override;
    bool isPlaying(const QString &text) const override;
    void dispose() override;

    // Registers the factory with ChatPageMedia (the chat page, the group room, automatic speech).
    static void registerFeature();

private:
    std::unique_ptr<SpeechService> m_service;
};
