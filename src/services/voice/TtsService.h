#pragma once
// Turns reply text into an MP3 file for the voice call and for LivePages: the spoken text
// (brackets, tags and pictographs stripped unless the caller turns the filter off) is looked
// up in the persistent cache "audio_cache" of the documents folder, else synthesised as MP3 by
// the speech endpoint that read-aloud uses. The first failed request switches the instance to
// the fallback for the rest of its life: answers are then stored untested under
// "fallback_<key>.mp3" and never served from the cache. Every non-empty answer is also copied
// to "audio_debug" (the 20 newest copies are kept).
//
// The instance may be destroyed while a request runs; the request then ends without it.

#include "core/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class TtsService {
public:
    TtsService();
    ~TtsService();
    TtsService(const TtsService &) = delete;
    TtsService &operator=(const TtsService &) = delete;

    // The path of an MP3 file of the text. Throws VoiceError: "文本为空，无法生成语音" (empty
    // text), "预处理后文本为空，无法生成语音" (nothing left after the filter), "Speech model config
    // incomplete" (no `speechModel`, or no `language_params` key in the role), then
    // "Speech synthesis failed: " + the failure's text once the fallback is on, or "Speech
    // synthesis failed, both methods failed" when both requests of one call failed. The
    // Chinese-only texts have English twins under English.
    QCoro::Task<QString> generateAudio(QString text, Json apiConfig, Json roleConfig, bool enableSpeechFilter = true);
    // The query rules of read-aloud (SpeechParams::parseNestedQueryString).
    static std::optional<Json> parseNestedQueryString(const QString &query);

    // The number of debug copies kept in "audio_debug".
    static constexpr int kDebugCopiesKept = 20;

private:
    struct State;

    static QString preprocessSpeechContent(const QString &text);
    static QString generateCacheFileName(const QString &spokenText, const Json &apiConfig, const Json &roleConfig);
    static std::optional<QString> getCachedAudioFile(const QString &key);
    static QString getAudioCacheDirectory();
    static bool isValidMp3(const QByteArray &bytes);
    static QCoro::Task<QString> generateAudioStandard(std::shared_ptr<State> state, QString spokenText, Json apiConfig,
                                                      Json roleConfig, QString key);
    static QCoro::Task<QString> generateAudioFallback(QString spokenText, Json apiConfig, Json roleConfig, QString key);
    static QString saveAudioToCache(const QString &fileName, const QByteArray &bytes);
    static void saveRawAudioForDebug(const QByteArray &bytes);

    std::shared_ptr<State> m_state;
};
