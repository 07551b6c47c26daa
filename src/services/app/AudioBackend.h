#pragma once
// The audio playback backend: one libmpv handle without video output, created at start-up
// for the audio player. libmpv refuses a numeric locale other than "C", so LC_NUMERIC is set
// to "C" first.

struct mpv_handle;

namespace AudioBackend {
// Throws std::runtime_error when libmpv cannot be created or initialised.
void initialize();
// The handle, or nullptr before a successful initialize.
mpv_handle *handle();
// Destroys the handle (at exit).
void shutdown();
} // namespace AudioBackend
