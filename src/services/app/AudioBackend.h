#pragma once
// The audio playback backend: libmpv cores without video output. The shell's core is created
// for the call's audio player at its first use (start-up only asks for it, so libmpv and the
// media libraries it pulls in load when audio first plays); createHandle() makes further cores with the same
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
// Makes the shell's core now; throws std::runtime_error when libmpv cannot be loaded,
// created or initialised.
void initialize();
// Start-up's step: sets the C numeric locale and lets handle() make the shell's core at its
// first call (a failure then is logged once and handle() answers nullptr).
void initializeOnFirstUse();
// The shell's handle (made now when start-up asked for it at first use), or nullptr.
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
