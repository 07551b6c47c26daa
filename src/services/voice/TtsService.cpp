/*
 * Turns a text into the path of an MP3 file: the text is filtered, hashed together with the
 * request settings into a cache key, looked up on disk, and otherwise sent to the speech endpoint
 * in one or two requests. The one piece of state is the fallback flag, held by a shared pointer so
 * that a waiting coroutine does not depend on the object. Once the flag is set, lookups are
 * skipped and calls go straight to the fallback request. Lookup and debug copy log their file
 * errors and carry on, while the request coroutines throw to generateAudio, which words the final
 * error.
 */
#include "services/voice/TtsService.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageFiles.h"
#include "services/voice/SpeechParams.h"
#include "services/voice/SpeechRequest.h"
#include "services/voice/VoiceError.h"
#include "utils/files/PathUtils.h"
#include "utils/filters/LivePageExtractor.h"
#include "utils/filters/StatusBarExtractor.h"
#include "utils/filters/TextChars.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

// Shared by all calls of one instance. The flag goes from false to true and is not reset, so a
// call that is waiting may find it changed by another call when it resumes.
struct TtsService::State {
    bool fallback = false;
};

namespace {

QString failedPrefix() { return L("语音合成失败：", "Speech synthesis failed: "); }

// Takes whole code points, because the last two ranges lie above 0xFFFF and occupy two QChars in a
// QString. U+1F600 falls in the last range and is dropped; U+2190 is in none and stays.
bool isPictograph(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1F02F) ||
           (c >= 0x1F0A0 && c <= 0x1FAFF);
}

QString documentsFolder(const char *name) {
    const QString path = PathUtils::documentsPath() + QLatin1Char('/') + QLatin1String(name);
    StorageFiles::ensureFolder(path);
    return path;
}

} // namespace

TtsService::TtsService() : m_state(std::make_shared<State>()) {}
TtsService::~TtsService() = default;

std::optional<Json> TtsService::parseNestedQueryString(const QString &query) {
    return SpeechParams::parseNestedQueryString(query);
}

QString TtsService::preprocessSpeechContent(const QString &text) {
    // Tags go first because '<' is also an opener in the loop below: after that pass, the
    // angle-bracket marks the extractors might look for would be gone.
    const QString plain = LivePageExtractor::removeLivePageTags(StatusBarExtractor::removeStatusBarTags(text));
    // Openers and closers are paired by index, so both strings must keep the same length and
    // order. A full-width opener is not closed by its half-width twin.
    static const QString openers = QStringLiteral("(（[【<{｛");
    static const QString closers = QStringLiteral(")）]】>}｝");
    QString out;
    out.reserve(plain.size());
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const qsizetype kind = openers.indexOf(plain[i]);
        if (kind >= 0) {
            // Takes the first closer of the same kind and does not count nesting: "(a(b)c)" is cut
            // up to the first ')' and leaves "c)". An opener without a closer is ordinary text, so
            // "3 < 5" stays whole.
            const qsizetype close = plain.indexOf(closers[kind], i + 1);
            if (close >= 0) {
                // Lands on the closer itself; the loop's increment then steps past it.
                i = close;
                continue;
            }
        }
        out += plain[i];
    }
    return removeCodePoints(out, &isPictograph);
}

// The key is a digest of the exact dumped text, so renaming a field or nesting a value differently
// makes existing files unreachable. A setting that changes the sound has to be part of this
// object, or the old file is served for the new setting. The result has no extension; callers add
// it.
QString TtsService::generateCacheFileName(const QString &spokenText, const Json &apiConfig, const Json &roleConfig) {
    Json key = Json::object();
    key["text"] = fromQString(spokenText);
    key["model"] = fromQString(str(apiConfig, "speechModel"));
    key["languageParams"] = SpeechRequest::nested(str(roleConfig, "language_params"));
    key["speechModelParams"] = SpeechRequest::nested(str(apiConfig, "speechModelParams"));
    const QByteArray text = QByteArray::fromStdString(key.dump());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

QString TtsService::getAudioCacheDirectory() { return documentsFolder("audio_cache"); }

// A cheap signature test, not a decode: it accepts an ID3 tag at the start, or an MPEG frame sync
// (eleven set bits, hence 0xFF followed by at least 0xE0) at the start or near it.
bool TtsService::isValidMp3(const QByteArray &bytes) {
    const qsizetype n = bytes.size();
    if (n < 4) return false;
    // The cast matters where char is signed: a raw 0xFF byte would compare as -1 and match
    // nothing.
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    if (at(0) == 0x49 && at(1) == 0x44 && at(2) == 0x33) return true;
    if (at(0) == 0xFF && at(1) >= 0xE0) return true;
    // Bounds the search and keeps i + 1 inside the data: 10 bytes give end 6, so the highest index
    // read is 6. With exactly 4 bytes the loop does not run.
    const qsizetype end = std::min<qsizetype>(1024, n - 4);
    for (qsizetype i = 0; i < end; ++i)
        if (at(i) == 0xFF && at(i + 1) >= 0xE0) return true;
    return false;
}

// Looks for "<key>.mp3" alone, so files saved under the fallback prefix are not found. Trouble
// with the folder or the file counts as a miss, and the caller then synthesises.
std::optional<QString> TtsService::getCachedAudioFile(const QString &key) {
    QString path;
    try {
        path = getAudioCacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".mp3");
    } catch (const std::exception &e) {
        qWarning().noquote() << "TtsService - no audio cache folder:" << e.what();
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    if (info.size() > 0) {
        try {
            if (isValidMp3(StorageFiles::readAll(path))) return path;
            qWarning().noquote() << "TtsService - a cached file is no MP3, synthesising again:" << key;
        } catch (const std::exception &e) {
            qWarning().noquote() << "TtsService - reading a cached file failed:" << e.what();
        }
    }
    // Reached for an empty file, one that fails the MP3 test and one that could not be read;
    // removing it keeps the next lookup from stumbling over it again.
    QFile::remove(path);
    return std::nullopt;
}

// An exception from here leaves through the request coroutine, so generateAudio treats a failed
// write like a failed request.
QString TtsService::saveAudioToCache(const QString &fileName, const QByteArray &bytes) {
    const QString path = getAudioCacheDirectory() + QLatin1Char('/') + fileName;
    StorageFiles::writeAtomically(path, bytes);
    return path;
}

// Swallows file errors because it runs in the middle of a request whose audio must still be
// delivered.
void TtsService::saveRawAudioForDebug(const QByteArray &bytes) {
    try {
        const QString folder = documentsFolder("audio_debug");
        qint64 ms = Clock::nowMillis();
        QString path;
        // Two answers in the same millisecond must not share a name: if raw_audio_1000.mp3 exists,
        // 1001 is tried next.
        do {
            path = folder + QStringLiteral("/raw_audio_%1.mp3").arg(ms++);
        } while (QFileInfo::exists(path));
        StorageFiles::writeAtomically(path, bytes);
        // The newest copies stay: names carry the time, so the longest and then greatest name is newest.
        QStringList names = QDir(folder).entryList({QStringLiteral("raw_audio_*.mp3")}, QDir::Files);
        // Length is compared before text because plain text order would put raw_audio_999 ahead of
        // raw_audio_1000.
        std::sort(names.begin(), names.end(),
                  [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() > b.size() : a > b; });
        for (qsizetype i = kDebugCopiesKept; i < names.size(); ++i) QFile::remove(folder + QLatin1Char('/') + names[i]);
    } catch (const std::exception &e) {
        qWarning().noquote() << "TtsService - the debug copy failed:" << e.what();
    }
}

// Static, with its arguments held by value in the coroutine frame, so it can finish and still set
// the flag after the service is destroyed.
QCoro::Task<QString> TtsService::generateAudioStandard(std::shared_ptr<State> state, QString spokenText, Json apiConfig,
                                                       Json roleConfig, QString key) {
    Json body = SpeechRequest::body(spokenText, apiConfig, roleConfig);
    // Replaces whatever format the configured parameters asked for, as the result is tested and
    // named as MP3.
    body.erase("response_format");
    body["response_format"] = "mp3";
    const HttpResponse response = co_await Http::send(SpeechRequest::build(apiConfig, body, {{"Accept", "audio/mpeg"}}));
    if (response.status != 200) throw VoiceError(failedPrefix() + QString::number(response.status));
    if (response.body.isEmpty()) throw VoiceError(L("API返回的音频数据为空", "API return empty audio data"));
    // Copied before the test, so a rejected answer can still be inspected in the debug folder.
    saveRawAudioForDebug(response.body);
    if (!isValidMp3(response.body)) {
        // Set before the throw, so generateAudio finds the fallback already on and reports this
        // error without a second request; the next call starts with the fallback.
        state->fallback = true;
        throw VoiceError(L("API返回的音频数据不是有效的MP3格式", "The audio data returned by the API is not valid MP3"));
    }
    co_return saveAudioToCache(key + QStringLiteral(".mp3"), response.body);
}

// Sends the same request as the standard method. The difference lies in the answer: it is stored
// without the MP3 test, under a prefix that keeps it out of getCachedAudioFile's reach.
QCoro::Task<QString> TtsService::generateAudioFallback(QString spokenText, Json apiConfig, Json roleConfig, QString key) {
    Json body = SpeechRequest::body(spokenText, apiConfig, roleConfig);
    body.erase("response_format");
    body["response_format"] = "mp3";
    const HttpResponse response = co_await Http::send(SpeechRequest::build(apiConfig, body, {{"Accept", "audio/mpeg"}}));
    if (response.status != 200)
        throw VoiceError(L("备用语音合成失败: ", "Speech synthesis fallback failed: ") + QString::number(response.status));
    if (response.body.isEmpty())
        throw VoiceError(L("备用API返回的音频数据为空", "API return empty audio data by fallback"));
    saveRawAudioForDebug(response.body);
    co_return saveAudioToCache(QStringLiteral("fallback_") + key + QStringLiteral(".mp3"), response.body);
}

QCoro::Task<QString> TtsService::generateAudio(QString text, Json apiConfig, Json roleConfig, bool enableSpeechFilter) {
    // This local reference keeps the flag alive across the waits. After the first co_await only
    // locals and static methods may be used, since the object may be gone.
    const std::shared_ptr<State> state = m_state;
    if (trimText(text).isEmpty())
        throw VoiceError(L("文本为空，无法生成语音", "Text is empty, cannot generate speech"));
    const QString spoken = enableSpeechFilter ? preprocessSpeechContent(text) : text;
    if (trimText(spoken).isEmpty())
        throw VoiceError(L("预处理后文本为空，无法生成语音", "Text is empty after preprocessing, cannot generate speech"));
    const QString key = generateCacheFileName(spoken, apiConfig, roleConfig);
    // The lookup comes before the configuration check, so a text already in the cache plays even
    // when the model settings are incomplete.
    if (!state->fallback) {
        if (auto cached = getCachedAudioFile(key)) co_return *cached;
    }
    if (!SpeechRequest::hasModel(apiConfig) || !roleConfig.is_object() || !roleConfig.contains("language_params"))
        throw VoiceError(L("语音模型配置不完整", "Speech model config incomplete"));

    // C++ forbids co_await inside a catch handler, so the failure is stored here and the second
    // request is made after the block.
    std::exception_ptr failure;
    try {
        if (state->fallback) co_return co_await generateAudioFallback(spoken, apiConfig, roleConfig, key);
        co_return co_await generateAudioStandard(state, spoken, apiConfig, roleConfig, key);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is read again after the wait. It is true if the fallback was already on, if the
    // answer was no MP3, or if a parallel call switched it on meanwhile; in these cases no further
    // request follows.
    if (state->fallback) {
        const QString message = failedPrefix() + VoiceError::wrappedText(failure);
        qWarning().noquote() << "TtsService.generateAudio -" << redactSecrets(message);
        throw VoiceError(message);
    }
    qWarning().noquote() << "TtsService.generateAudio - the standard request failed, trying the fallback:"
                         << redactSecrets(VoiceError::wrappedText(failure));
    // Set before the second request, so calls that start during the wait use the fallback too; it
    // stays set even if this request fails.
    state->fallback = true;
    std::optional<QString> path;
    try {
        path = co_await generateAudioFallback(spoken, apiConfig, roleConfig, key);
    } catch (const std::exception &e) {
        qWarning().noquote() << "TtsService.generateAudio - the fallback failed too:"
                             << redactSecrets(VoiceError::wrappedText(e));
    }
    if (!path)
        throw VoiceError(L("语音合成失败，标准方法和备用方法均失败", "Speech synthesis failed, both methods failed"));
    co_return *path;
}
