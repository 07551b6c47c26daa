#pragma once
// The audio playback backend: libmpv cores without video output. The shell's core is created
// at start-up for the call's audio player; createHandle() makes further cores with the same
// options (the read-aloud player of each chat screen has its own). libmpv refuses a numeric
// locale other than "C", so LC_NUMERIC is set to "C" first.
//
// Every core's events are read on the event loop. Without a listener, what libmpv reports as
// failed (error log lines, files that end with an error) goes to PlatformErrors; with a
// listener, every event goes to the listener instead, and the player decides. A listener that
// throws is reported to PlatformErrors ("audio") and the draining goes on.

#include <QString>
#include <functional>

struct mpv_handle;
struct mpv_event;

namespace AudioBackend {
// Throws std::runtime_error when libmpv cannot be created or initialised.
void initialize();
// The shell's handle, or nullptr before a successful initialize.
mpv_handle *handle();
// A new core with the shell's options and event draining; throws std::runtime_error when
// libmpv cannot make one. Released with destroyHandle().
mpv_handle *createHandle();
// Terminates a core made by createHandle() (its listener goes with it); null is ignored.
void destroyHandle(mpv_handle *handle);
// Every event of the handle, on the event loop; an empty listener restores the default reports.
using Listener = std::function<void(const mpv_event &event)>;
void setListener(mpv_handle *handle, Listener listener);
// Destroys the shell's handle (at exit).
void shutdown();
// The audio output of cores created from now on ("null" plays in real time without a sound
// card); empty restores libmpv's choice.
void setAudioOutputForTests(const QString &output);
} // namespace AudioBackend
