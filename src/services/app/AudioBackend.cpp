#include "services/app/AudioBackend.h"

#include <clocale>
#include <mpv/client.h>
#include <stdexcept>
#include <string>

namespace AudioBackend {

namespace {
mpv_handle *g_handle = nullptr;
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
    g_handle = handle;
}

mpv_handle *handle() { return g_handle; }

void shutdown() {
    if (!g_handle) return;
    mpv_terminate_destroy(g_handle);
    g_handle = nullptr;
}

} // namespace AudioBackend
