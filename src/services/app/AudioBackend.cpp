#include "services/app/AudioBackend.h"

#include "platform/PlatformErrors.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <clocale>
#include <mpv/client.h>
#include <stdexcept>
#include <string>

namespace AudioBackend {

namespace {
mpv_handle *g_handle = nullptr;

// Runs on the event loop: what libmpv reports as failed reaches the platform error sink.
void drainEvents() {
    while (g_handle) {
        mpv_event *event = mpv_wait_event(g_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) return;
        if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
            const auto *log = static_cast<mpv_event_log_message *>(event->data);
            if (log && log->log_level <= MPV_LOG_LEVEL_ERROR)
                PlatformErrors::report(QStringLiteral("audio"), QString::fromUtf8(log->prefix) + QStringLiteral(": ") +
                                                                    QString::fromUtf8(log->text).trimmed());
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            const auto *end = static_cast<mpv_event_end_file *>(event->data);
            if (end && end->reason == MPV_END_FILE_REASON_ERROR)
                PlatformErrors::report(QStringLiteral("audio"), QString::fromUtf8(mpv_error_string(end->error)));
        }
    }
}

// Called on a libmpv thread: hands the draining to the event loop.
void wakeUp(void *) {
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { drainEvents(); }, Qt::QueuedConnection);
}
} // namespace

void initialize() {
    if (g_handle) return;
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *handle = mpv_create();
    if (!handle) throw std::runtime_error("libmpv: mpv_create failed");
    mpv_set_option_string(handle, "vo", "null");
    mpv_set_option_string(handle, "video", "no");
    mpv_set_option_string(handle, "terminal", "no");
    mpv_set_option_string(handle, "idle", "yes");
    const int rc = mpv_initialize(handle);
    if (rc < 0) {
        mpv_terminate_destroy(handle);
        throw std::runtime_error(std::string("libmpv: mpv_initialize failed: ") + mpv_error_string(rc));
    }
    mpv_request_log_messages(handle, "error");
    g_handle = handle;
    mpv_set_wakeup_callback(handle, &wakeUp, nullptr);
}

mpv_handle *handle() { return g_handle; }

void shutdown() {
    if (!g_handle) return;
    mpv_set_wakeup_callback(g_handle, nullptr, nullptr);
    mpv_handle *handle = g_handle;
    g_handle = nullptr; // a drain already queued finds nothing to read
    mpv_terminate_destroy(handle);
}

} // namespace AudioBackend
