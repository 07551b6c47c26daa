#include "services/app/MpvLibrary.h"

#include <QLibrary>
#include <stdexcept>
#include <string>

namespace MpvLibrary {

namespace {
Api g_api{};
bool g_loaded = false;

template <typename Fn>
void resolve(QLibrary &library, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(library.resolve(name));
    if (!slot) throw std::runtime_error(std::string("libmpv: ") + name + " is missing");
}
} // namespace

const Api &load() {
    if (g_loaded) return g_api;
    // The run-time name of the libmpv we build against (its major version); kept loaded.
    static QLibrary library(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
    if (!library.isLoaded() && !library.load())
        throw std::runtime_error("libmpv cannot be loaded: " + library.errorString().toStdString());
    Api api{};
    resolve(library, "mpv_create", api.create);
    resolve(library, "mpv_initialize", api.initialize);
    resolve(library, "mpv_terminate_destroy", api.terminate_destroy);
    resolve(library, "mpv_set_option_string", api.set_option_string);
    resolve(library, "mpv_request_log_messages", api.request_log_messages);
    resolve(library, "mpv_set_wakeup_callback", api.set_wakeup_callback);
    resolve(library, "mpv_wait_event", api.wait_event);
    resolve(library, "mpv_error_string", api.error_string);
    resolve(library, "mpv_command", api.command);
    resolve(library, "mpv_command_ret", api.command_ret);
    resolve(library, "mpv_free_node_contents", api.free_node_contents);
    resolve(library, "mpv_set_property", api.set_property);
    resolve(library, "mpv_set_property_string", api.set_property_string);
    resolve(library, "mpv_observe_property", api.observe_property);
    resolve(library, "mpv_unobserve_property", api.unobserve_property);
    resolve(library, "mpv_stream_cb_add_ro", api.stream_cb_add_ro);
    g_api = api;
    g_loaded = true;
    return g_api;
}

const Api &api() { return g_api; }

bool loaded() { return g_loaded; }

} // namespace MpvLibrary
