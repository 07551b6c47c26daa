#include "services/app/MpvLibrary.h"

#include <QLibrary>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace MpvLibrary {

namespace {
// The lock orders a load on the worker with one on the event loop; g_api is written once,
// under it, before g_loaded is set.
std::mutex g_lock;
Api g_api{};
std::atomic<bool> g_loaded = false;

// The run-time name of the libmpv we build against (its major version); kept loaded. Made on
// the event loop's thread even when a worker loads it.
QLibrary &library() {
    static QLibrary lib(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
    return lib;
}

template <typename Fn>
void resolve(QLibrary &library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(library.resolve(name));
    if (!slot) throw std::runtime_error(std::string("libmpv: ") + name + " is missing");
}
} // namespace

const Api &load() {
    if (g_loaded) return g_api;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_loaded) return g_api;
    QLibrary &lib = library();
    if (!lib.isLoaded() && !lib.load())
        throw std::runtime_error("libmpv cannot be loaded: " + lib.errorString().toStdString());
    Api api{};
    resolve(lib, "mpv_create", api.create);
    resolve(lib, "mpv_initialize", api.initialize);
    resolve(lib, "mpv_terminate_destroy", api.terminate_destroy);
    resolve(lib, "mpv_set_option_string", api.set_option_string);
    resolve(lib, "mpv_request_log_messages", api.request_log_messages);
    resolve(lib, "mpv_set_wakeup_callback", api.set_wakeup_callback);
    resolve(lib, "mpv_wait_event", api.wait_event);
    resolve(lib, "mpv_error_string", api.error_string);
    resolve(lib, "mpv_command", api.command);
    resolve(lib, "mpv_command_ret", api.command_ret);
    resolve(lib, "mpv_free_node_contents", api.free_node_contents);
    resolve(lib, "mpv_set_property", api.set_property);
    resolve(lib, "mpv_set_property_string", api.set_property_string);
    resolve(lib, "mpv_observe_property", api.observe_property);
    resolve(lib, "mpv_unobserve_property", api.unobserve_property);
    resolve(lib, "mpv_stream_cb_add_ro", api.stream_cb_add_ro);
    g_api = api;
    g_loaded = true;
    return g_api;
}

QFuture<void> loadInBackground() {
    static QFuture<void> pending;
    if (pending.isValid()) return pending;
    library();
    pending = QtConcurrent::run([] {
        try {
            load();
        } catch (const std::exception &) {
            // Told again by the load() of the first core.
        }
    });
    return pending;
}

const Api &api() { return g_api; }

bool loaded() { return g_loaded; }

} // namespace MpvLibrary
