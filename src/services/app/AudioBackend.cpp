#include "services/app/AudioBackend.h"

#include "platform/PlatformErrors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <clocale>
#include <map>
#include <mpv/client.h>
#include <stdexcept>
#include <string>

namespace AudioBackend {

namespace {
mpv_handle *g_handle = nullptr;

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
            PlatformErrors::report(QStringLiteral("audio"), QString::fromUtf8(mpv_error_string(end->error)));
    }
}

// Runs on the event loop: reads what the core has queued and hands it on.
void drainEvents(mpv_handle *handle) {
    for (;;) {
        auto it = cores().find(handle);
        if (it == cores().end()) return;
        mpv_event *event = mpv_wait_event(handle, 0);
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
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [handle] { drainEvents(handle); }, Qt::QueuedConnection);
}

mpv_handle *makeCore() {
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *handle = mpv_create();
    if (!handle) throw std::runtime_error("libmpv: mpv_create failed");
    mpv_set_option_string(handle, "vo", "null");
    mpv_set_option_string(handle, "video", "no");
    mpv_set_option_string(handle, "terminal", "no");
    mpv_set_option_string(handle, "idle", "yes");
    if (!audioOutput().isEmpty()) mpv_set_option_string(handle, "ao", audioOutput().toUtf8().constData());
    const int rc = mpv_initialize(handle);
    if (rc < 0) {
        mpv_terminate_destroy(handle);
        throw std::runtime_error(std::string("libmpv: mpv_initialize failed: ") + mpv_error_string(rc));
    }
    mpv_request_log_messages(handle, "error");
    cores()[handle] = Core{};
    mpv_set_wakeup_callback(handle, &wakeUp, handle);
    return handle;
}

void destroyCore(mpv_handle *handle) {
    mpv_set_wakeup_callback(handle, nullptr, nullptr);
    cores().erase(handle); // a drain already queued finds nothing to read
    mpv_terminate_destroy(handle);
}
} // namespace

void initialize() {
    if (g_handle) return;
    g_handle = makeCore();
}

mpv_handle *handle() { return g_handle; }

mpv_handle *createHandle() { return makeCore(); }

void destroyHandle(mpv_handle *handle) {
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
