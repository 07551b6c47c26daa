/*
 * Keeps the registered providers of speech, background media, LivePage opening and speech
 * synthesis in one slot each for the whole process. A slot starts empty, and registering replaces
 * its content; objects created earlier are not touched.
 */
#include "services/chat/page/ChatPageMedia.h"

#include "core/Redact.h"
#include "l10n/L.h"

#include <stdexcept>

namespace ChatPageMedia {

namespace {
SpeechFactory &speechFactory() {
    // Built on first use, so a registration made during static initialization of another source
    // file still finds a live slot.
    static SpeechFactory f;
    return f;
}
BackgroundFactory &backgroundFactory() {
    static BackgroundFactory f;
    return f;
}
LivePageOpener &opener() {
    static LivePageOpener f;
    return f;
}
SpeechSynthesis &synthesis() {
    static SpeechSynthesis f;
    return f;
}

class NoSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override {
        throw std::runtime_error(L("语音服务不可用", "Speech service not available").toStdString());
        // Never reached, but it makes speak a coroutine: the exception is kept in the task and
        // reaches the caller at co_await, not at the call.
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};
} // namespace

void registerSpeechFactory(SpeechFactory factory) { speechFactory() = std::move(factory); }
void registerBackgroundFactory(BackgroundFactory factory) { backgroundFactory() = std::move(factory); }
void registerLivePageOpener(LivePageOpener f) { opener() = std::move(f); }
LivePageOpener livePageOpener() { return opener(); }
void registerSpeechSynthesis(SpeechSynthesis f) { synthesis() = std::move(f); }
SpeechSynthesis speechSynthesis() { return synthesis(); }

std::unique_ptr<ChatSpeech> createSpeech() {
    if (speechFactory()) {
        if (auto s = speechFactory()()) return s;
    }
    return std::make_unique<NoSpeech>();
}

QString speechFailureText(const std::exception &error) {
    const QString prefix = L("语音合成失败：", "Speech synthesis failed: ");
    const QString text = redactSecrets(QString::fromUtf8(error.what()));
    return text.startsWith(prefix) ? text : prefix + text;
}

std::unique_ptr<ChatBackgroundMedia> createBackground() {
    return backgroundFactory() ? backgroundFactory()() : nullptr;
}

} // namespace ChatPageMedia
