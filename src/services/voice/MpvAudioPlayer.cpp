/*
 * Plays a queue, one file or bytes in memory as a libmpv playlist. load() adds the addresses,
 * keeps their entry ids in m_entries and suspends on a Load, which the first entry's FILE_LOADED
 * event or failLoad() opens. onEvent() matches file events to the current source by entry id, so
 * those of a replaced source are ignored. play() and stop() set the pause property and the playing
 * flag, while events move the processing state on.
 */
#include "services/voice/MpvAudioPlayer.h"

#include "l10n/L.h"
#include "services/app/MpvLibrary.h"
#include "services/voice/ByteStreamAudioSource.h"
#include "services/voice/MpvCore.h"
#include "services/voice/VoiceError.h"

#include <QByteArray>
#include <QDebug>
#include <vector>

namespace {
QString interruptedText() { return L("音频加载被打断", "Audio loading was interrupted"); }
} // namespace

MpvAudioPlayer::MpvAudioPlayer(std::shared_ptr<MpvCore> core) : m_core(std::move(core)) {
    m_core->attach(this);
    // Paused from the start, so a loaded item waits for play().
    setProperty("pause", "yes");
    setVolume(1.0);
    applyLoop();
}

MpvAudioPlayer::~MpvAudioPlayer() { dispose(); }

QString MpvAudioPlayer::failureText(int mpvError) {
    return L("音频无法播放：", "Audio cannot be played: ") + QString::fromUtf8(MpvLibrary::api().error_string(mpvError));
}

bool MpvAudioPlayer::canReportState() const { return !m_disposed && m_core && !m_core->isShutDown(); }

void MpvAudioPlayer::ensureUsable() const {
    if (!canReportState()) throw VoiceError(VoiceError::playbackUnavailableText());
}

// Does nothing once the core is gone, so stop() and dispose() still work then; a refused value is
// logged, not thrown.
void MpvAudioPlayer::setProperty(const char *name, const char *value) {
    if (!canReportState()) return;
    const int rc = MpvLibrary::api().set_property_string(m_core->handle(), name, value);
    if (rc < 0)
        qWarning().noquote() << "MpvAudioPlayer - setting" << name << "failed:" << MpvLibrary::api().error_string(rc);
}

void MpvAudioPlayer::command(std::initializer_list<const char *> args) {
    if (!canReportState()) return;
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    const int rc = MpvLibrary::api().command(m_core->handle(), argv.data());
    if (rc < 0)
        qWarning().noquote() << "MpvAudioPlayer -" << argv.front() << "failed:" << MpvLibrary::api().error_string(rc);
}

// Uses the command form that returns a result, because the reply map holds the new playlist
// entry's id, by which later events are matched. Gives -1 when the reply has none; the result must
// be freed after reading.
qint64 MpvAudioPlayer::loadFile(const QString &address, const char *mode) {
    const QByteArray target = address.toUtf8();
    const char *argv[] = {"loadfile", target.constData(), mode, nullptr};
    mpv_node result;
    const int rc = MpvLibrary::api().command_ret(m_core->handle(), argv, &result);
    if (rc < 0) throw VoiceError(failureText(rc));
    qint64 entry = -1;
    if (result.format == MPV_FORMAT_NODE_MAP && result.u.list) {
        for (int i = 0; i < result.u.list->num; ++i) {
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
                result.u.list->values[i].format == MPV_FORMAT_INT64)
                entry = result.u.list->values[i].u.int64;
        }
    }
    MpvLibrary::api().free_node_contents(&result);
    return entry;
}

void MpvAudioPlayer::failLoad(const QString &message) {
    if (!m_load) return;
    // The load leaves the member before its waiter is woken, as the woken coroutine may start
    // another load or destroy the player. The error is set first because the waiter reads it on
    // waking.
    const std::shared_ptr<Load> load = std::move(m_load);
    m_load.reset();
    load->error = message;
    load->done.open();
}

// Fails a waiting load first, so its caller does not wait forever. Clearing m_entries makes late
// events of the old source match nothing. The queue, playing flag and processing state are left to
// the caller.
void MpvAudioPlayer::unload() {
    failLoad(interruptedText());
    if (m_source != Source::None) command({"stop"});
    MpvCore::forgetBytes(m_bytesAddress);
    m_bytesAddress.clear();
    m_source = Source::None;
    m_entries.clear();
    m_index.reset();
    m_durationMs.reset();
    m_startedEntry = -1;
}

// Depends on the kind of source, so load() calls it again once m_source is set. With All, a single
// source gets loop-file "inf" and loop-playlist "no"; a queue gets the reverse.
void MpvAudioPlayer::applyLoop() {
    const bool single = m_source == Source::Single;
    setProperty("loop-file", m_loop == AudioLoop::One || (single && m_loop == AudioLoop::All) ? "inf" : "no");
    setProperty("loop-playlist", !single && m_loop == AudioLoop::All ? "inf" : "no");
}

void MpvAudioPlayer::setProcessing(AudioProcessing processing) {
    if (m_processing == processing) return;
    m_processing = processing;
    notifyState(m_playing, m_processing);
}

// A missing id (-1) matches nothing, even when an entry was stored as -1.
int MpvAudioPlayer::indexOfEntry(qint64 entry) const { return entry < 0 ? -1 : int(m_entries.indexOf(entry)); }

bool MpvAudioPlayer::isLastIndex(int index) const { return index == int(m_entries.size()) - 1; }

QCoro::Task<> MpvAudioPlayer::load(Source kind, QStringList addresses, QString bytesAddress) {
    // ensureUsable() throws before m_bytesAddress takes the address over, so the served bytes are
    // released here.
    if (!canReportState()) MpvCore::forgetBytes(bytesAddress);
    ensureUsable();
    setProperty("pause", "yes");
    // Must come before the new address is stored, since unload() forgets the stored one.
    unload();
    m_bytesAddress = bytesAddress;
    if (addresses.isEmpty()) throw VoiceError(L("没有可播放的音频", "Nothing to play"));
    m_source = kind;
    try {
        for (qsizetype i = 0; i < addresses.size(); ++i)
            m_entries.append(loadFile(addresses[i], i == 0 ? "replace" : "append"));
    } catch (...) {
        unload();
        setProcessing(AudioProcessing::Idle);
        throw;
    }
    applyLoop();
    setProcessing(AudioProcessing::Loading);
    // Shared by the member and this frame, so the outcome can be read even after the player is
    // destroyed.
    auto pending = std::make_shared<Load>();
    pending->entry = m_entries.first();
    m_load = pending;
    co_await pending->done.wait();
    // Only the frame's own state from here: the player may be gone.
    if (!pending->error.isEmpty()) throw VoiceError(pending->error);
}

QCoro::Task<> MpvAudioPlayer::setQueueSource() {
    QStringList addresses = m_queue;
    co_await load(Source::Queue, std::move(addresses));
}

QCoro::Task<> MpvAudioPlayer::setFileSource(const QString &path) { co_await load(Source::Single, {path}); }

QCoro::Task<> MpvAudioPlayer::setBytesSource(std::shared_ptr<const ByteStreamAudioSource> source) {
    if (!source) throw VoiceError(interruptedText());
    const QString address = MpvCore::serveBytes(std::move(source));
    // Passed twice: as the address to load and as the one unload() releases.
    co_await load(Source::Single, {address}, address);
}

void MpvAudioPlayer::queueAppend(const QString &path) {
    m_queue.append(path);
    if (m_source != Source::Queue || !canReportState()) return;
    try {
        m_entries.append(loadFile(path, "append"));
    } catch (...) {
        // Keeps the queue in step with the playlist when libmpv refuses the file.
        m_queue.removeLast();
        throw;
    }
}

void MpvAudioPlayer::queueRemoveAt(int index) {
    if (index < 0 || index >= m_queue.size()) return;
    m_queue.removeAt(index);
    if (m_source != Source::Queue || index >= m_entries.size()) return;
    const QByteArray position = QByteArray::number(index);
    command({"playlist-remove", position.constData()});
    m_entries.removeAt(index);
    // Keeps m_index on the same item: with item 2 playing, removing item 0 makes it 1. Removing
    // the playing item leaves none until a file starts.
    if (m_index && *m_index > index) --*m_index;
    else if (m_index && *m_index == index) m_index.reset();
}

// With a single source just the list is emptied and playback goes on.
void MpvAudioPlayer::queueClear() {
    m_queue.clear();
    if (m_source != Source::Queue) return;
    unload();
    setProcessing(AudioProcessing::Idle);
}

void MpvAudioPlayer::play() {
    ensureUsable();
    setProperty("pause", "no");
    if (!m_playing) {
        m_playing = true;
        notifyPlaying(true);
    }
    // Sent even when the playing flag was already set.
    notifyState(m_playing, m_processing);
}

void MpvAudioPlayer::stop() {
    if (m_disposed) return;
    const bool wasPlaying = m_playing;
    const AudioProcessing before = m_processing;
    setProperty("pause", "yes");
    unload();
    // The fields are set directly and reported afterwards, so listeners see the finished stop; a
    // player already stopped and idle reports nothing.
    m_playing = false;
    m_processing = AudioProcessing::Idle;
    if (wasPlaying) notifyPlaying(false);
    if (wasPlaying || before != AudioProcessing::Idle) notifyState(false, AudioProcessing::Idle);
}

void MpvAudioPlayer::setVolume(double volume) {
    // Kept even when the core cannot take it; libmpv counts in percent, so 0.7 becomes 70.
    m_volume = volume;
    if (!canReportState()) return;
    double percent = volume * 100.0;
    const int rc = MpvLibrary::api().set_property(m_core->handle(), "volume", MPV_FORMAT_DOUBLE, &percent);
    if (rc < 0)
        qWarning().noquote() << "MpvAudioPlayer - setting the volume failed:" << MpvLibrary::api().error_string(rc);
}

void MpvAudioPlayer::setLoopMode(AudioLoop mode) {
    m_loop = mode;
    applyLoop();
}

std::optional<int> MpvAudioPlayer::currentIndex() const {
    if (m_source == Source::None) return std::nullopt;
    return m_index;
}

void MpvAudioPlayer::dispose() {
    if (m_disposed) return;
    setProperty("pause", "yes");
    unload();
    // Set after unload(), because commands are dropped once the player counts as disposed.
    m_disposed = true;
    if (m_core) m_core->detach(this);
    m_core.reset();
}

void MpvAudioPlayer::onEvent(const mpv_event &event) {
    if (m_disposed) return;
    switch (event.event_id) {
    case MPV_EVENT_SHUTDOWN: {
        // A waiting load must fail here, as no further file event will end it.
        failLoad(VoiceError::playbackUnavailableText());
        m_source = Source::None;
        m_entries.clear();
        const bool wasPlaying = m_playing;
        m_playing = false;
        m_processing = AudioProcessing::Idle;
        if (wasPlaying) notifyPlaying(false);
        notifyState(false, AudioProcessing::Idle);
        return;
    }
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        const int index = start ? indexOfEntry(start->playlist_entry_id) : -1;
        if (index < 0) return;
        m_startedEntry = start->playlist_entry_id;
        m_index = index;
        m_durationMs.reset();
        setProcessing(AudioProcessing::Loading);
        return;
    }
    case MPV_EVENT_FILE_LOADED: {
        // FILE_LOADED names no entry, so the id remembered from START_FILE stands in. Later queue
        // items also become Ready here, but just the first entry ends the load.
        if (indexOfEntry(m_startedEntry) < 0) return;
        setProcessing(AudioProcessing::Ready);
        if (m_load && m_load->entry == m_startedEntry) {
            const std::shared_ptr<Load> load = std::move(m_load);
            m_load.reset();
            load->done.open();
        }
        return;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        const int index = end ? indexOfEntry(end->playlist_entry_id) : -1;
        if (index < 0) return;
        const bool last = m_source == Source::Single || isLastIndex(index);
        // An entry that ends while its load is waited for is reported through the waiting task,
        // not through notifyError().
        if (m_load && m_load->entry == end->playlist_entry_id) {
            failLoad(end->reason == MPV_END_FILE_REASON_ERROR ? failureText(end->error) : interruptedText());
            if (last) setProcessing(AudioProcessing::Idle);
            return;
        }
        if (end->reason == MPV_END_FILE_REASON_EOF) {
            // In a queue of three, the ends of items 0 and 1 report nothing, as libmpv moves on by
            // itself; the end of item 2 completes the source unless the whole queue loops.
            if (last && (m_source == Source::Single || m_loop != AudioLoop::All))
                setProcessing(AudioProcessing::Completed);
            return;
        }
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
            // Set without a state report, so the listener hears just the error and already finds
            // the player idle.
            if (last) m_processing = AudioProcessing::Idle;
            notifyError(failureText(end->error));
        }
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        const bool known = property && property->format == MPV_FORMAT_DOUBLE && property->data;
        const double seconds = known ? *static_cast<const double *>(property->data) : 0.0;
        // A duration without a value becomes unknown again; 12.5 seconds become 12500 ms.
        // Positions are passed on in the Ready state alone, so none are reported during loading or
        // after completion.
        if (event.reply_userdata == MpvCore::kDurationId) {
            if (known) m_durationMs = qint64(seconds * 1000.0);
            else m_durationMs.reset();
        } else if (event.reply_userdata == MpvCore::kTimePosId && known && m_source != Source::None &&
                   m_processing == AudioProcessing::Ready) {
            notifyPosition(qint64(seconds * 1000.0), m_durationMs);
        }
        return;
    }
    default: return;
    }
}
