#pragma once
// One libmpv core as the voice players use it: the shell's (borrowed) or one of its own. It
// reads the core's events (through AudioBackend's listener), keeps the position and duration
// observed, serves in-memory audio under its "kovrabytes" protocol and hands every event to
// the one player attached to it.

#include <QString>
#include <memory>

struct mpv_handle;
struct mpv_event;
class ByteStreamAudioSource;

// What a core hands its events to: the one player attached to it (MpvAudioPlayer).
class MpvEventReceiver {
public:
    virtual ~MpvEventReceiver() = default;
    virtual void onEvent(const mpv_event &event) = 0;
};

class MpvCore {
public:
    // Both throw VoiceError(AudioPlayerFactory::unavailableText()) when libmpv is not there:
    // no shell core (start-up could not make one) or a new core that cannot be made.
    static std::shared_ptr<MpvCore> shell();
    static std::shared_ptr<MpvCore> own();
    ~MpvCore();
    MpvCore(const MpvCore &) = delete;
    MpvCore &operator=(const MpvCore &) = delete;

    // The reply ids of the observed properties (time-pos and duration, in seconds).
    static constexpr unsigned long long kTimePosId = 1;
    static constexpr unsigned long long kDurationId = 2;

    mpv_handle *handle() const { return m_handle; }
    // True once libmpv has reported the core's shut-down; it plays nothing more.
    bool isShutDown() const { return m_shutDown; }

    // The player that receives the events from now on (a later attach replaces it).
    void attach(MpvEventReceiver *player) { m_player = player; }
    void detach(const MpvEventReceiver *player) {
        if (m_player == player) m_player = nullptr;
    }

    // The address under which libmpv reads the bytes ("kovrabytes://<n>"), until forgotten.
    static QString serveBytes(std::shared_ptr<const ByteStreamAudioSource> source);
    static void forgetBytes(const QString &address);

private:
    MpvCore(mpv_handle *handle, bool owned);
    void onEvent(const mpv_event &event);

    mpv_handle *m_handle = nullptr;
    bool m_owned = false;
    bool m_shutDown = false;
    MpvEventReceiver *m_player = nullptr;
};
