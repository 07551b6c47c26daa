/*
 * Drives one AudioPlayer for the call and turns its callbacks into playingStateChanged. play(),
 * enqueue() and playAsset() set a source, wait until it has loaded and then start it; a Completed
 * state or an error leads to handlePlaybackCompletion(), which empties or advances the queue.
 * While m_starting is set, the listeners hold back "not playing" reports, so a start in progress
 * is not taken for an end. A load suspends the coroutine, so a QPointer is checked before members
 * are used again.
 */
#include "services/voice/AudioService.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Assets.h"
#include "services/voice/AudioPlayer.h"
#include "services/voice/AudioPlayerFactory.h"
#include "services/voice/VoiceError.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace {
AudioService *&instanceSlot() {
    static AudioService *service = nullptr;
    return service;
}
} // namespace

AudioService &AudioService::instance() {
    if (!instanceSlot()) instanceSlot() = new AudioService;
    return *instanceSlot();
}

void AudioService::release() {
    delete instanceSlot();
    instanceSlot() = nullptr;
}

AudioService::AudioService() : m_factory(AudioPlayerFactory::shellCore()) {
    try {
        setupAudioPlayer();
    } catch (const std::exception &e) {
        // Made again at the first use (start-up may not have had its audio core yet).
        qWarning().noquote() << "AudioService - no player:" << e.what();
    }
}

AudioService::~AudioService() {
    if (m_player) {
        // The listeners capture this, so they go first and disposing the player cannot call back
        // into an object being destroyed.
        m_player->setListeners({});
        m_player->dispose();
    }
}

void AudioService::publish(bool playing) { emit playingStateChanged(playing); }

// When create() throws, m_player stays null and player() tries again at the next use.
void AudioService::setupAudioPlayer() {
    m_starting = false;
    m_player = m_factory->create();
    AudioPlayer::Listeners listeners;
    listeners.playing = [this](bool playing) {
        if (playing) {
            m_starting = false;
            publish(true);
        } else if (!m_starting) {
            publish(false);
        }
    };
    listeners.state = [this](bool playing, AudioProcessing processing) {
        // Loading reports a state while the playing flag may still be false; without this return,
        // false would follow the true that play() has just published.
        if (m_starting && !playing) return;
        publish(playing);
        // The playing flag stays set at completion, so the line above publishes true and the
        // handler then publishes false.
        if (processing == AudioProcessing::Completed) fireAndForget(handlePlaybackCompletion());
    };
    listeners.error = [this](const QString &message) {
        qWarning().noquote() << "AudioService - playback failed:" << message;
        m_starting = false;
        fireAndForget(handlePlaybackCompletion());
    };
    m_player->setListeners(std::move(listeners));
}

// Loop mode and volume carry over to the new player, the queue and source do not. The old player
// is moved out first, so when create() throws, m_player is null and the next use makes one.
void AudioService::rebuildAudioPlayer() {
    AudioLoop loop = AudioLoop::Off;
    double volume = 1.0;
    if (m_player) {
        loop = m_player->loopMode();
        volume = m_player->volume();
        std::unique_ptr<AudioPlayer> old = std::move(m_player);
        old->setListeners({});
        try {
            old->dispose();
        } catch (const std::exception &e) {
            qWarning().noquote() << "AudioService - releasing the old player failed:" << e.what();
        }
    }
    m_player = m_factory->create();
    AudioPlayer::Listeners listeners;
    listeners.playing = [this](bool playing) { publish(playing); };
    listeners.state = [this](bool playing, AudioProcessing processing) {
        publish(playing);
        if (processing == AudioProcessing::Completed) fireAndForget(handlePlaybackCompletion());
    };
    listeners.error = [this](const QString &message) {
        qWarning().noquote() << "AudioService - playback failed:" << message;
        fireAndForget(handlePlaybackCompletion());
    };
    m_player->setListeners(std::move(listeners));
    m_player->setLoopMode(loop);
    m_player->setVolume(volume);
    publish(false);
}

AudioPlayer &AudioService::player() {
    if (!m_player) setupAudioPlayer();
    return *m_player;
}

bool AudioService::isPlaying() const { return m_player && m_player->playing(); }

bool AudioService::hasQueuedItems() const { return m_player && m_player->queueLength() > 0; }

QCoro::Task<> AudioService::play(QString path) {
    QPointer<AudioService> self(this);
    // Both file checks come before the player is touched, so a bad path leaves the queue and what
    // plays as they were.
    const QFileInfo info(path);
    if (!info.isFile()) {
        publish(false);
        throw VoiceError(L("音频文件不存在", "Audio file not found"));
    }
    if (info.size() < 1) {
        publish(false);
        throw VoiceError(L("音频文件大小为0", "Audio file size zero"));
    }
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            qDebug().noquote() << "AudioService.play -" << info.fileName() << info.size() << "bytes, head"
                               << file.read(16).toHex(' ');
    }
    try {
        player();
    } catch (...) {
        publish(false);
        throw;
    }
    // Emptying the queue also unloads it when it is the source. Loop mode and volume are set anew
    // because playAsset() leaves them at All and 0.7.
    m_player->queueClear();
    m_player->queueAppend(path);
    m_player->setLoopMode(AudioLoop::Off);
    m_player->setVolume(1.0);
    m_starting = true;
    publish(true);

    bool started = false;
    // Tries the queue, then the plain path, then the file: URL, going on only after a failure:
    // when setQueueSource() throws, started stays false and the path is tried next. The later two
    // play a single source while the queue still holds the one path, so at completion index 0 is
    // the last of length 1 and the queue is emptied.
    for (int method = 0; method < 3 && !started; ++method) {
        try {
            if (!self || !self->m_player) break;
            if (method == 0) co_await m_player->setQueueSource();
            else if (method == 1) co_await m_player->setFileSource(path);
            else co_await m_player->setFileSource(QUrl::fromLocalFile(path).toString());
            if (!self || !self->m_player) break;
            m_player->play();
            started = true;
        } catch (const std::exception &e) {
            qWarning().noquote() << "AudioService.play - start method" << method + 1 << "failed:" << e.what();
        }
    }
    // With the service gone the task ends quietly, as members can no longer be touched; a lost
    // player alone ends in the error below.
    if (!self) co_return;
    if (!started) {
        m_starting = false;
        publish(false);
        throw VoiceError(L("无法播放音频文件，所有方法都失败", "Audio file not playable all failed"));
    }
    // Ends the start phase even without a playing report: the player sends none when its flag was
    // still set from earlier playback, and m_starting would go on hiding later stops.
    m_startCheck.start(300, [this] {
        m_starting = false;
        if (m_player && m_player->playing()) publish(true);
    });
}

QCoro::Task<> AudioService::enqueue(QString path) {
    QPointer<AudioService> self(this);
    try {
        AudioPlayer &p = player();
        p.queueAppend(path);
        // Of three files enqueued in a row, the first makes the length 1 and starts the source;
        // the others make it 2 and 3 and just join what plays.
        if (p.queueLength() == 1) {
            co_await p.setQueueSource();
            // The player may have been replaced during the load, so p is not used past this point.
            if (!self || !self->m_player) co_return;
            m_player->setLoopMode(AudioLoop::Off);
            m_player->play();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "AudioService.enqueue - failed:" << e.what();
        throw;
    }
}

QCoro::Task<> AudioService::playAsset() {
    QPointer<AudioService> self(this);
    try {
        AudioPlayer &p = player();
        p.queueClear();
        p.setVolume(0.7);
        p.setLoopMode(AudioLoop::All);
        const QString ringtone = Assets::path(QStringLiteral("ringtone.wav"));
        if (ringtone.isEmpty()) throw VoiceError(L("找不到铃声文件", "The ringtone file is missing"));
        // The ringtone is a single source outside the queue, which was emptied above.
        co_await p.setFileSource(ringtone);
        if (!self || !self->m_player) co_return;
        m_player->play();
    } catch (const std::exception &e) {
        qWarning().noquote() << "AudioService.playAsset - failed:" << e.what();
        throw;
    }
}

void AudioService::stopNow() {
    try {
        if (!m_player) return;
        m_player->stop();
        m_player->queueClear();
    } catch (const std::exception &e) {
        qWarning().noquote() << "AudioService.stop - failed:" << e.what();
    }
}

QCoro::Task<> AudioService::stop() {
    stopNow();
    co_return;
}

QCoro::Task<> AudioService::clearQueue() {
    stopNow();
    co_return;
}

// Runs after a completed source and after a failed item. Without a valid queue index (a single
// source over an empty queue: 0 >= 0) or at the last item (index 2 of 3), it stops and empties the
// queue. An earlier item that failed is left to the player while that still plays; otherwise it is
// removed and the remaining queue reloaded. With loop mode One and a valid index, nothing is
// changed.
QCoro::Task<> AudioService::handlePlaybackCompletion() {
    QPointer<AudioService> self(this);
    publish(false);
    bool failed = false;
    try {
        if (!m_player) co_return;
        const std::optional<int> index = m_player->currentIndex();
        const int length = m_player->queueLength();
        const bool repeatOne = m_player->loopMode() == AudioLoop::One;
        if (!index || *index >= length) {
            m_player->stop();
            m_player->queueClear();
        } else if (!repeatOne && *index == length - 1) {
            m_player->stop();
            m_player->queueClear();
        } else if (!repeatOne && *index < length - 1 && !m_player->playing()) {
            m_player->queueRemoveAt(*index);
            if (m_player->queueLength() > 0) {
                co_await m_player->setQueueSource();
                if (!self || !self->m_player) co_return;
                m_player->play();
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "AudioService - handling the end of playback failed:" << e.what();
        failed = true;
    }
    // After a failure the player is stopped and emptied, and rebuilt when even that throws.
    if (!failed || !self) co_return;
    publish(false);
    try {
        if (m_player) {
            m_player->stop();
            m_player->queueClear();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "AudioService - stopping after a failed end failed, rebuilding the player:" << e.what();
        try {
            rebuildAudioPlayer();
        } catch (const std::exception &rebuildError) {
            qWarning().noquote() << "AudioService - rebuilding the player failed:" << rebuildError.what();
        }
    }
}
