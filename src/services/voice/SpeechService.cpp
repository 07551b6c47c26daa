/*
 * Speaks a text through a synthesis endpoint, with a file cache in front and one player behind.
 * speak() filters the text, takes the audio from the cache or the endpoint, loads it into the
 * player and starts it; the player's listeners then drive the playing state. m_generation marks
 * the newest request, so a speak() that resumes after a wait can tell that it was overtaken.
 * m_state is the published state, m_lock holds back quick changes to true, and m_playbackActive
 * spans the time from play() to the end that playbackEnded() waits for.
 */
#include "services/voice/SpeechService.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/app/MpvLibrary.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageFiles.h"
#include "services/voice/AudioPlayer.h"
#include "services/voice/AudioPlayerFactory.h"
#include "services/voice/ByteStreamAudioSource.h"
#include "services/voice/SpeechAnswers.h"
#include "services/voice/SpeechParams.h"
#include "services/voice/SpeechRequest.h"
#include "services/voice/VoiceError.h"
#include "utils/files/PathUtils.h"
#include "utils/filters/RoleTalkFilter.h"
#include "utils/filters/TextChars.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kClearDaysKey = QStringLiteral("speech_cache_clear_days");
const QString kClearProbabilityKey = QStringLiteral("speech_cache_clear_probability");

QString incompleteText() { return L("语音模型配置不完整", "Speech model config incomplete"); }
QString failedPrefix() { return L("语音合成失败：", "Speech synthesis failed: "); }

// Runs on a worker: the folder's plain files modified before the cut-off (all of them without
// one) are deleted; the number deleted, 0 on any failure.
int deleteCacheFiles(const QString &folder, std::optional<qint64> cutOffMs) {
    try {
        QDir dir(folder);
        if (!dir.exists()) return 0;
        int deleted = 0;
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (cutOffMs && entry.lastModified().toMSecsSinceEpoch() >= *cutOffMs) continue;
            // The first file that cannot be deleted ends the pass: files already removed stay
            // removed, yet the result is 0.
            if (QFile::remove(entry.absoluteFilePath())) ++deleted;
            else throw std::runtime_error("cannot delete " + entry.fileName().toStdString());
        }
        return deleted;
    } catch (const std::exception &e) {
        qWarning().noquote() << "SpeechService - clearing the speech cache failed:" << e.what();
        return 0;
    }
}

QCoro::Task<int> clearCache(std::optional<qint64> cutOffMs) {
    QString folder;
    try {
        // Resolved before the worker starts, so a missing folder is logged here and gives 0.
        folder = PathUtils::speechCachePath();
    } catch (const std::exception &e) {
        qWarning().noquote() << "SpeechService - no speech cache folder:" << e.what();
        co_return 0;
    }
    co_return co_await QtConcurrent::run(deleteCacheFiles, folder, cutOffMs);
}

} // namespace

// No player exists yet; the first speak() that has audio to play creates it.
SpeechService::SpeechService(QObject *parent) : QObject(parent), m_factory(AudioPlayerFactory::ownCore()) {}

SpeechService::~SpeechService() { dispose(); }

// ---------------------------------------------------------------- preferences and cache

int SpeechService::getCacheClearDays() { return int(Preferences::instance().getInt(kClearDaysKey, 7)); }
void SpeechService::setCacheClearDays(int days) { Preferences::instance().setInt(kClearDaysKey, days); }
// The draw in speak() lies in [0, 1), so 0 turns the clearing off, 1 clears on each speak that
// gets that far, and the default 0.1 clears on about one in ten.
double SpeechService::getCacheClearProbability() { return Preferences::instance().getReal(kClearProbabilityKey, 0.1); }
void SpeechService::setCacheClearProbability(double probability) {
    Preferences::instance().setReal(kClearProbabilityKey, probability);
}

QCoro::Task<int> SpeechService::clearCacheFiles() {
    // The cast comes before the multiplication because 25 days are already 2,160,000,000 ms, more
    // than an int holds. The default of 7 days puts the cut-off 604,800,000 ms back.
    const qint64 cutOff = Clock::nowMillis() - qint64(getCacheClearDays()) * 24 * 3600 * 1000;
    co_return co_await clearCache(cutOff);
}

QCoro::Task<int> SpeechService::clearAllCacheFiles() { co_return co_await clearCache(std::nullopt); }

// Hashes what shapes the audio: text, model, address and both parameter strings. Sorting the keys
// makes "a=1&b=2" and "b=2&a=1" share a file, while values stay text, so "1" and "1.0" do not. A
// malformed parameter string throws VoiceError here, before the cache is looked at.
QString SpeechService::cacheFileName(const QString &filteredText, const Json &apiConfig, const Json &roleConfig) {
    Json key = Json::object();
    key["text"] = fromQString(filteredText);
    key["model"] = fromQString(str(apiConfig, "speechModel"));
    key["apiUrl"] = fromQString(SpeechRequest::baseUrl(apiConfig));
    key["languageParams"] = SpeechRequest::nested(str(roleConfig, "language_params"));
    key["speechModelParams"] = SpeechRequest::nested(str(apiConfig, "speechModelParams"));
    const QByteArray text = QByteArray::fromStdString(SpeechParams::sortedKeys(key).dump());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".mp3");
}

// ---------------------------------------------------------------- speak and stop

QCoro::Task<> SpeechService::speak(QString text, Json apiConfig, Json roleConfig, QString filterType) {
    // The service may be destroyed during any wait below, so `self` is tested before a member is
    // touched again.
    QPointer<SpeechService> self(this);
    if (m_disposed) co_return;
    if (m_state) {
        stopNow();
        co_await Timers::sleep(100);
        if (!self || self->m_disposed) co_return;
    }
    const QString filtered = RoleTalkFilter::filterByType(text, filterType);
    // Leaves before the generation is raised, so a text with nothing to say does not by itself
    // overtake a synthesis still under way.
    if (trimText(filtered).isEmpty()) co_return;
    const quint64 generation = ++m_generation;

    // The random clearing runs beside the synthesis; it never fails outward.
    if (QRandomGenerator::global()->generateDouble() < getCacheClearProbability())
        fireAndForget([]() -> QCoro::Task<> { co_await clearCacheFiles(); }());

    // Thrown outside the try block, so this message reaches the caller without the failure prefix.
    if (!SpeechRequest::hasModel(apiConfig)) throw VoiceError(incompleteText());
    // libmpv loads on a worker while the speech is read or synthesised.
    const QFuture<void> playerLibrary = MpvLibrary::loadInBackground();

    // Kept until after the block, where the generation check decides whether the failure still
    // concerns this call.
    std::exception_ptr failure;
    try {
        const QString name = cacheFileName(filtered, apiConfig, roleConfig);
        // Stays empty when the cache folder cannot be resolved, and the write below is then
        // skipped.
        QString path;
        QByteArray bytes;
        try {
            path = PathUtils::speechCachePath() + QLatin1Char('/') + name;
            if (QFileInfo(path).isFile()) bytes = StorageFiles::readAll(path);
        } catch (const std::exception &e) {
            qWarning().noquote() << "SpeechService - reading the speech cache failed:" << e.what();
            bytes.clear();
        }
        // An empty cached file counts as a miss and is synthesised again.
        if (bytes.isEmpty()) {
            bytes = co_await synthesize(filtered, apiConfig, roleConfig);
            if (!path.isEmpty()) {
                try {
                    // A failed write is only logged, since the audio in memory can still be
                    // played.
                    StorageFiles::writeAtomically(path, bytes);
                } catch (const std::exception &e) {
                    qWarning().noquote() << "SpeechService - writing the speech cache failed:" << e.what();
                }
            }
        }
        // A stop() or a newer speak came meanwhile: the cache has the file, nothing plays.
        if (!self || self->m_disposed || self->m_generation != generation) co_return;

        if (!playerLibrary.isFinished()) {
            co_await QFuture<void>(playerLibrary);
            if (!self || self->m_disposed || self->m_generation != generation) co_return;
        }
        // A player that can no longer report its state would leave the playback without an end, so
        // it is replaced first.
        if (!m_player || !m_player->canReportState()) replacePlayer();
        // The playback under way gives way to this one.
        endPlayback();
        co_await m_player->setBytesSource(std::make_shared<const ByteStreamAudioSource>(bytes));
        // Sources load paused, so a call overtaken during the load leaves here without a sound.
        if (!self || self->m_disposed || self->m_generation != generation) co_return;
        m_player->setVolume(1.0);
        // Set before play(), so that a state report raised inside that call already finds the text
        // and the active flag.
        m_playingText = text;
        m_hasPlayingText = true;
        m_playbackActive = true;
        try {
            m_player->play();
        } catch (...) {
            m_hasPlayingText = false;
            m_playingText.clear();
            m_playbackActive = false;
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A load that a stop or a newer speak cut short is no failure of this call.
    if (!self || self->m_disposed || self->m_generation != generation) co_return;
    // One prefix, then the failure's own text: what the synthesis threw is its detail alone.
    QString detail = QStringLiteral("unknown error");
    // Rethrowing lets the exception's type choose the text; one that is not a std::exception keeps
    // "unknown error". A 401 with the body {"error":"bad key"} ends as "Speech synthesis failed:
    // Status Code: 401", then "Error: bad key" on its own line.
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceError &e) {
        detail = e.message();
    } catch (const std::exception &e) {
        detail = QString::fromUtf8(e.what());
    } catch (...) {
    }
    const QString message = failedPrefix() + detail;
    qWarning().noquote() << "SpeechService.speak -" << redactSecrets(message);
    throw VoiceError(message);
}

QCoro::Task<QByteArray> SpeechService::synthesize(QString filteredText, Json apiConfig, Json roleConfig) {
    const HttpRequest request = SpeechRequest::build(apiConfig, SpeechRequest::body(filteredText, apiConfig, roleConfig));
    const HttpResponse response = co_await SpeechRequest::sendForAnyStatus(request);
    // Only 200 counts as audio; any other status, 204 included, becomes an error with its detail.
    if (response.status != 200) throw VoiceError(SpeechAnswers::errorDetail(response.status, response.body));
    co_return response.body;
}

QCoro::Task<> SpeechService::stop() {
    stopNow();
    co_return;
}

void SpeechService::stopNow() {
    // The lock goes up first to hold back late reports of playing, and the new generation makes a
    // speak() that is still waiting give up.
    m_lock = true;
    ++m_generation;
    const bool hadPlayer = m_player != nullptr;
    try {
        if (m_player) {
            // Moved out first, so m_player is already null while the old player shuts down, and
            // its listeners go before stop() so that its last reports do not come back here. If a
            // step throws, the local pointer still destroys the player.
            std::unique_ptr<AudioPlayer> old = std::move(m_player);
            old->setListeners({});
            old->setVolume(0.0);
            old->stop();
            old->dispose();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "SpeechService.stop - releasing the player failed:" << e.what();
    }
    if (hadPlayer && !m_disposed) {
        try {
            replacePlayer();
        } catch (const std::exception &e) {
            qWarning().noquote() << "SpeechService.stop - a new player failed:" << e.what();
        }
    }
    // Set directly rather than through emitStateChange(), which would drop a repeated false; a
    // stop thus publishes false even when nothing was playing.
    m_state = false;
    m_playingText.clear();
    m_hasPlayingText = false;
    publish(false);
    endPlayback();
    // speak() goes on 100 ms after this, so cached audio can start while the lock still holds; the
    // check in releaseLock() then catches up with it.
    releaseLock(800);
}

// Compares with the text as it was passed to speak(), before filtering.
bool SpeechService::isPlaying(const QString &text) const {
    return m_state && m_hasPlayingText && m_playingText == text;
}

// Returns at once when nothing is active. Otherwise it ends with whatever closes the playback:
// completion, an error, a stop, a newer speak or dispose(). No member is touched after the wait,
// so the service may be gone by then.
QCoro::Task<> SpeechService::playbackEnded() {
    if (!m_playbackActive) co_return;
    const Wakeup ended;
    m_endWaiters.push_back(ended);
    co_await ended.wait();
}

void SpeechService::dispose() {
    if (m_disposed) return;
    // Set before the rest, so publish() stays silent from here on and a waiting speak() gives up;
    // those waiting in playbackEnded() are still woken at the end.
    m_disposed = true;
    ++m_generation;
    m_lockTimer.stop();
    if (m_player) {
        std::unique_ptr<AudioPlayer> old = std::move(m_player);
        old->setListeners({});
        try {
            old->dispose();
        } catch (const std::exception &e) {
            qWarning().noquote() << "SpeechService.dispose - releasing the player failed:" << e.what();
        }
    }
    endPlayback();
}

// ---------------------------------------------------------------- player and state

void SpeechService::replacePlayer() {
    // The old player is released before the new one is made. If create() throws, m_player stays
    // null and the next speak() tries again.
    if (m_player) {
        std::unique_ptr<AudioPlayer> old = std::move(m_player);
        old->setListeners({});
        old->dispose();
    }
    m_player = m_factory->create();
    attachListeners(*m_player);
}

// The listeners hold a bare `this`, so the paths that release a player clear them first.
void SpeechService::attachListeners(AudioPlayer &player) {
    AudioPlayer::Listeners listeners;
    listeners.state = [this](bool playing, AudioProcessing processing) { onPlayerState(playing, processing); };
    listeners.error = [this](const QString &message) {
        qWarning().noquote() << "SpeechService - playback failed:" << message;
        m_playingText.clear();
        m_hasPlayingText = false;
        emitStateChange(false);
        endPlayback();
    };
    listeners.position = [this](qint64 positionMs, std::optional<qint64> durationMs) {
        onPosition(positionMs, durationMs);
    };
    player.setListeners(std::move(listeners));
}

void SpeechService::onPlayerState(bool playing, AudioProcessing processing) {
    // Not playing while Idle or Ready counts as an end, just like Completed; Loading and Buffering
    // without playing change nothing.
    if (processing == AudioProcessing::Completed || (processing == AudioProcessing::Idle && !playing) ||
        (processing == AudioProcessing::Ready && !playing)) {
        m_playingText.clear();
        m_hasPlayingText = false;
        emitStateChange(false);
        if (processing == AudioProcessing::Completed || m_playbackActive) endPlayback();
    } else if (playing && !m_state) {
        emitStateChange(true);
    }
}

void SpeechService::onPosition(qint64 positionMs, std::optional<qint64> durationMs) {
    // Takes a position within 100 ms of the duration as the end, without waiting for a Completed
    // report: with 5000 ms, 4900 ends the playback and 4899 does not.
    if (!m_state || positionMs <= 0 || !durationMs || positionMs < *durationMs - 100) return;
    m_playingText.clear();
    m_hasPlayingText = false;
    // A change to false passes the lock in any case; what this decides is the lock that follows,
    // started again with 200 ms instead of 300 when one was already held.
    const bool wasLocked = m_lock;
    m_lock = false;
    emitStateChange(false);
    if (wasLocked) {
        m_lock = true;
        releaseLock(200);
    }
    endPlayback();
}

void SpeechService::emitStateChange(bool value) {
    // The lock stops only changes to true, so an end is reported at once while a quick restart
    // waits for releaseLock().
    if (m_lock && value) return;
    if (value == m_state) return;
    m_state = value;
    publish(value);
    // Each change locks anew, for 500 ms after true and 300 ms after false, so that short flickers
    // do not reach the listeners of the signal.
    m_lock = true;
    releaseLock(value ? 500 : 300);
}

void SpeechService::publish(bool value) {
    if (!m_disposed) emit playingStateChanged(value);
}

void SpeechService::releaseLock(int ms) {
    m_lockTimer.start(ms, [this] {
        // Cleared before the check below, because emitStateChange(true) would be refused under the
        // lock.
        m_lock = false;
        // A playing report that the lock swallowed is not repeated by the player: without this
        // look, audio started within the lock would play with the state false to its end.
        if (m_state || !m_playbackActive || !m_player || !m_player->playing()) return;
        const AudioProcessing processing = m_player->processing();
        if (processing == AudioProcessing::Loading || processing == AudioProcessing::Buffering ||
            processing == AudioProcessing::Ready)
            emitStateChange(true);
    });
}

void SpeechService::endPlayback() {
    // The flag falls and the list is swapped out before anyone wakes: a waiter that calls
    // playbackEnded() again returns at once and cannot disturb the loop. With no playback under
    // way this does nothing.
    m_playbackActive = false;
    std::vector<Wakeup> waiters;
    waiters.swap(m_endWaiters);
    for (const Wakeup &w : waiters) w.open();
}
