#pragma once
// The web engine's sandbox and the root user. Chromium refuses to sandbox its processes for
// the root user and then ends the whole application (status 1, its last log line "Running as
// root without --no-sandbox is not supported"): a container or `sudo ./run.sh` would lose the
// application at its first web view. Before the engine starts (the first web profile),
// prepare() checks the effective user; as root it turns the sandbox off through the engine's
// own switch (QTWEBENGINE_DISABLE_SANDBOX=1, read once when the engine starts) and logs one
// warning line.

namespace WebEngineSandbox {
// Before the first web profile is made; the first call decides, later calls do nothing.
// Returns whether this call turned the sandbox off. Nothing changes when the user is not root
// or the sandbox is off already (QTWEBENGINE_DISABLE_SANDBOX set, or --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS).
bool prepare();
// The effective user is root (or a test says so).
bool runningAsRoot();
// A test's child process acts as if run by root (true) or by another user (false).
void setRunningAsRootForTests(bool root);
} // namespace WebEngineSandbox
