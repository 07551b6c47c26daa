/*
 * Creates, tracks and destroys libmpv cores and moves their events onto the Qt event loop. libmpv
 * signals new events on a thread of its own, where wakeUp only queues a drain; the drain then
 * reads until the core's queue is empty and passes each event to the core's listener or to the
 * default reports. The map of live cores ties this together: a core enters it before its wakeup
 * callback is set and leaves it before it is terminated.
 */
#include "services/app/AudioBackend.h"

#include "platform/PlatformErrors.h"
#include "services/app/MpvLibrary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <clocale>
#include <map>
#include <stdexcept>
#include <string>

namespace AudioBackend {

namespace {
mpv_handle *g_handle = nullptr;
// The shell's core is made at its first use (initializeOnFirstUse), once.
bool g_shellWanted = false;
// Set before the attempt, so a failed creation is not repeated at every handle() call;
// initializeOnFirstUse() clears it and so permits another try.
bool g_shellTried = false;

struct Core {
    Listener listener;
};
// Every live core, the shell's included; a queued drain of a core no longer here does nothing.
std::map<mpv_handle *, Core> &cores() {
    static std::map<mpv_handle *, Core> map;
    return map;
}

QString &audioOutput() {
    static QString output;
    return output;
}

void reportDefault(const mpv_event &event) {
    if (event.event_id == MPV_EVENT_LOG_MESSAGE) {
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        if (log && log->log_level <= MPV_LOG_LEVEL_ERROR)
            PlatformErrors::report(QStringLiteral("audio"), QString::fromUtf8(log->prefix) + QStringLiteral(": ") +
                                                                QString::fromUtf8(log->text).trimmed());
    } else if (event.event_id == MPV_EVENT_END_FILE) {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR)
            PlatformErrors::report(QStringLiteral("audio"),
                                   QString::fromUtf8(MpvLibrary::api().error_string(end->error)));
    }
}

// Runs on the event loop: reads what the core has queued and hands it on.
void drainEvents(mpv_handle *handle) {
    for (;;) {
        // Looked up again on every pass, because the listener may have destroyed this core during
        // the previous one.
        auto it = cores().find(handle);
        if (it == cores().end()) return;
        // With a timeout of 0 the call returns at once, answering MPV_EVENT_NONE for an empty
        // queue, so the event loop is never held up waiting for audio.
        mpv_event *event = MpvLibrary::api().wait_event(handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) return;
        // A copy: the listener may replace itself or destroy the core.
        const Listener listener = it->second.listener;
        if (!listener) {
            reportDefault(*event);
            continue;
        }
        try {
            listener(*event);
        } catch (const std::exception &e) {
            PlatformErrors::report(QStringLiteral("audio"), QString::fromUtf8(e.what()));
        } catch (...) {
            PlatformErrors::report(QStringLiteral("audio"), QStringLiteral("unknown error in an audio listener"));
        }
    }
}

// Called on a libmpv thread: hands the draining to the event loop.
void wakeUp(void *context) {
    auto *handle = static_cast<mpv_handle *>(context);
    // libmpv forbids calls to its API from inside this callback, and cores() has no lock, so only
    // the handle's value crosses to the event loop.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [handle] { drainEvents(handle); }, Qt::QueuedConnection);
}

mpv_handle *makeCore() {
    std::setlocale(LC_NUMERIC, "C");
    MpvLibrary::load();
    mpv_handle *handle = MpvLibrary::api().create();
    if (!handle) throw std::runtime_error("libmpv: mpv_create failed");
    // The options go in before mpv_initialize, so the core starts with them: no video, no terminal
    // use, and "idle" to stay alive while no file is loaded.
    MpvLibrary::api().set_option_string(handle, "vo", "null");
    MpvLibrary::api().set_option_string(handle, "video", "no");
    MpvLibrary::api().set_option_string(handle, "terminal", "no");
    MpvLibrary::api().set_option_string(handle, "idle", "yes");
    if (!audioOutput().isEmpty()) MpvLibrary::api().set_option_string(handle, "ao", audioOutput().toUtf8().constData());
    const int rc = MpvLibrary::api().initialize(handle);
    if (rc < 0) {
        // This core is not in the map yet and has no wakeup callback, so it is released directly
        // instead of through destroyCore().
        MpvLibrary::api().terminate_destroy(handle);
        throw std::runtime_error(std::string("libmpv: mpv_initialize failed: ") + MpvLibrary::api().error_string(rc));
    }
    MpvLibrary::api().request_log_messages(handle, "error");
    cores()[handle] = Core{};
    MpvLibrary::api().set_wakeup_callback(handle, &wakeUp, handle);
    return handle;
}

void destroyCore(mpv_handle *handle) {
    // Removed first, so that no further drain is queued for a handle about to disappear.
    MpvLibrary::api().set_wakeup_callback(handle, nullptr, nullptr);
    cores().erase(handle); // a drain already queued finds nothing to read
    MpvLibrary::api().terminate_destroy(handle);
}
} // namespace

void initialize() {
    if (g_handle) return;
    // A failure reaches the caller as an exception here, whereas handle() logs it and answers
    // nullptr.
    g_handle = makeCore();
}

void initializeOnFirstUse() {
    std::setlocale(LC_NUMERIC, "C");
    g_shellWanted = true;
    g_shellTried = false;
}

mpv_handle *handle() {
    if (!g_handle && g_shellWanted && !g_shellTried) {
        g_shellTried = true;
        try {
            g_handle = makeCore();
        } catch (const std::exception &e) {
            qWarning().noquote() << "The audio playback backend failed:" << e.what();
        }
    }
    return g_handle;
}

mpv_handle *createHandle() { return makeCore(); }

void destroyHandle(mpv_handle *handle) {
    // The shell's core is refused because shutdown() must clear g_handle along with it; a handle
    // that is not in the map is ignored.
    if (!handle || handle == g_handle || !cores().count(handle)) return;
    destroyCore(handle);
}

void setListener(mpv_handle *handle, Listener listener) {
    auto it = cores().find(handle);
    if (it != cores().end()) it->second.listener = std::move(listener);
}

void shutdown() {
    if (!g_handle) return;
    mpv_handle *handle = g_handle;
    g_handle = nullptr;
    destroyCore(handle);
}

void setAudioOutputForTests(const QString &output) { audioOutput() = output; }

} // namespace AudioBackend
