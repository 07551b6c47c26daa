#pragma once
// libmpv, loaded at its first use instead of with the program: the library and the media
// libraries it pulls in (FFmpeg and some 150 more) hold about 32 MiB of resident memory that
// a session without audio never needs. Only the audio backend and the voice players include
// this (they alone see libmpv's headers).

#include <QFuture>
#include <mpv/client.h>
#include <mpv/stream_cb.h>

namespace MpvLibrary {

// libmpv's calls that the players make, resolved from the loaded library.
struct Api {
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminate_destroy;
    decltype(&::mpv_set_option_string) set_option_string;
    decltype(&::mpv_request_log_messages) request_log_messages;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback;
    decltype(&::mpv_wait_event) wait_event;
    decltype(&::mpv_error_string) error_string;
    decltype(&::mpv_command) command;
    decltype(&::mpv_command_ret) command_ret;
    decltype(&::mpv_free_node_contents) free_node_contents;
    decltype(&::mpv_set_property) set_property;
    decltype(&::mpv_set_property_string) set_property_string;
    decltype(&::mpv_observe_property) observe_property;
    decltype(&::mpv_unobserve_property) unobserve_property;
    decltype(&::mpv_stream_cb_add_ro) stream_cb_add_ro;
};

// Loads the library once and resolves every call; throws std::runtime_error (naming what is
// missing) when the library or a call cannot be found. Later calls answer at once. Safe beside
// a load on the worker (it waits for that one).
const Api &load();
// Starts the load on a worker (the first call; later ones get the same future), so that a
// playback about to start finds the library ready instead of loading it (about 100-150 ms) on
// the event loop. The future ends when the load has, failed or not; load() then tells which.
// Event-loop thread only.
QFuture<void> loadInBackground();
// The resolved calls; only valid once load() has succeeded (any live core implies it).
const Api &api();
// Whether load() has succeeded in this process.
bool loaded();

} // namespace MpvLibrary
