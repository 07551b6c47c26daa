/*
 * Ties a libmpv handle to the one player attached to it and lets libmpv read audio held in memory.
 * serveBytes() files a source in a process-wide registry under a fresh address; when libmpv opens
 * that address, openBytes() looks it up and hands back a Stream with its read, seek, size and
 * close callbacks. Events come in through AudioBackend's listener, pass onEvent() and go on to the
 * player.
 */
#include "services/voice/MpvCore.h"

#include "services/app/AudioBackend.h"
#include "services/app/MpvLibrary.h"
#include "services/voice/ByteStreamAudioSource.h"
#include "services/voice/VoiceError.h"

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <map>
#include <mpv/stream_cb.h>
#include <mutex>

namespace {

constexpr const char *kProtocol = "kovrabytes";

// The sources that libmpv may open, by address. libmpv opens and reads them on its own
// threads, hence the lock; an open stream holds its source, so forgetting an address never
// pulls bytes from under a read.
struct ByteRegistry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const ByteStreamAudioSource>> sources;
    // Raised before use and not reset, so addresses end in 1, 2, 3 and a late forgetBytes() cannot
    // remove a newer source.
    quint64 next = 0;
};
ByteRegistry &registry() {
    static ByteRegistry r;
    return r;
}

// Made once per open with its own position, so two opens of one address read independently.
struct Stream {
    std::shared_ptr<const ByteStreamAudioSource> source;
    qint64 position = 0;
};

int64_t readBytes(void *cookie, char *buffer, uint64_t size) {
    auto *stream = static_cast<Stream *>(cookie);
    // libmpv accepts short reads, so a request is capped at 1 GiB, which also keeps the unsigned
    // size within qint64. An empty range returns 0, which libmpv takes as the end of the stream.
    const qint64 want = qint64(std::min<uint64_t>(size, uint64_t(1) << 30));
    const ByteStreamAudioSource::Range range = stream->source->request(stream->position, stream->position + want);
    std::memcpy(buffer, range.data.constData(), size_t(range.data.size()));
    stream->position += range.data.size();
    return range.data.size();
}

int64_t seekBytes(void *cookie, int64_t offset) {
    auto *stream = static_cast<Stream *>(cookie);
    // An offset equal to the length is accepted: it stands just past the last byte.
    if (offset < 0 || offset > stream->source->length()) return MPV_ERROR_GENERIC;
    stream->position = offset;
    return offset;
}

int64_t sizeOfBytes(void *cookie) { return static_cast<Stream *>(cookie)->source->length(); }

void closeBytes(void *cookie) { delete static_cast<Stream *>(cookie); }

int openBytes(void *, char *uri, mpv_stream_cb_info *info) {
    std::shared_ptr<const ByteStreamAudioSource> source;
    {
        std::lock_guard<std::mutex> guard(registry().lock);
        const auto it = registry().sources.find(uri);
        if (it != registry().sources.end()) source = it->second;
    }
    if (!source) return MPV_ERROR_LOADING_FAILED;
    // The cookie belongs to libmpv from here until it calls closeBytes(), which deletes it.
    info->cookie = new Stream{std::move(source), 0};
    info->read_fn = &readBytes;
    info->seek_fn = &seekBytes;
    info->size_fn = &sizeOfBytes;
    info->close_fn = &closeBytes;
    return 0;
}

// Weak, so that this cache does not keep the core alive once its last holder lets go.
std::weak_ptr<MpvCore> &shellCore() {
    static std::weak_ptr<MpvCore> core;
    return core;
}

} // namespace

MpvCore::MpvCore(mpv_handle *handle, bool owned) : m_handle(handle), m_owned(owned) {
    // Registering again on the shell's core (a later MpvCore over it) is refused; the first stays.
    MpvLibrary::api().stream_cb_add_ro(m_handle, kProtocol, nullptr, &openBytes);
    MpvLibrary::api().observe_property(m_handle, kTimePosId, "time-pos", MPV_FORMAT_DOUBLE);
    MpvLibrary::api().observe_property(m_handle, kDurationId, "duration", MPV_FORMAT_DOUBLE);
    // The listener holds a bare `this`, so the destructor has to clear it before the object goes.
    AudioBackend::setListener(m_handle, [this](const mpv_event &event) { onEvent(event); });
}

MpvCore::~MpvCore() {
    AudioBackend::setListener(m_handle, {});
    if (m_owned) {
        AudioBackend::destroyHandle(m_handle);
        return;
    }
    // AudioBackend may hold another handle by now, or none; the borrowed one is unobserved only
    // while it is still the current one.
    if (AudioBackend::handle() == m_handle) {
        MpvLibrary::api().unobserve_property(m_handle, kTimePosId);
        MpvLibrary::api().unobserve_property(m_handle, kDurationId);
    }
}

std::shared_ptr<MpvCore> MpvCore::shell() {
    mpv_handle *handle = AudioBackend::handle();
    if (!handle) throw VoiceError(VoiceError::playbackUnavailableText());
    // Callers share one core per handle; a core made over an earlier handle is not reused.
    if (auto core = shellCore().lock(); core && core->m_handle == handle) return core;
    std::shared_ptr<MpvCore> core(new MpvCore(handle, false));
    shellCore() = core;
    return core;
}

std::shared_ptr<MpvCore> MpvCore::own() {
    // A missing shell handle counts as libmpv being unavailable, although the new core does not
    // use that handle.
    if (!AudioBackend::handle()) throw VoiceError(VoiceError::playbackUnavailableText());
    mpv_handle *handle = nullptr;
    try {
        handle = AudioBackend::createHandle();
    } catch (const std::exception &e) {
        qWarning().noquote() << "MpvCore - a new audio core failed:" << e.what();
        throw VoiceError(VoiceError::playbackUnavailableText());
    }
    return std::shared_ptr<MpvCore>(new MpvCore(handle, true));
}

QString MpvCore::serveBytes(std::shared_ptr<const ByteStreamAudioSource> source) {
    std::lock_guard<std::mutex> guard(registry().lock);
    const std::string address = std::string(kProtocol) + "://" + std::to_string(++registry().next);
    registry().sources[address] = std::move(source);
    return QString::fromStdString(address);
}

void MpvCore::forgetBytes(const QString &address) {
    if (address.isEmpty()) return;
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().sources.erase(address.toStdString());
}

void MpvCore::onEvent(const mpv_event &event) {
    switch (event.event_id) {
    // Recorded before the event is passed on, so the player already sees isShutDown() as true.
    case MPV_EVENT_SHUTDOWN: m_shutDown = true; break;
    case MPV_EVENT_LOG_MESSAGE: {
        // A player reports its failures itself; libmpv's own lines only go to the log.
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        if (log)
            qWarning().noquote() << "libmpv" << QString::fromUtf8(log->prefix) + QStringLiteral(":")
                                 << QString::fromUtf8(log->text).trimmed();
        return;
    }
    default: break;
    }
    if (m_player) m_player->onEvent(event);
}
