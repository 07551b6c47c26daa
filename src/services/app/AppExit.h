#pragma once
// Asking the application to close (Disagree on the consent dialog, "Close application" on
// the error screen): flushes the preferences, then quits the event loop. Tests replace
// the handler to record the request instead.

#include <functional>

namespace AppExit {
void request(int exitCode = 0);
// An empty handler restores the default.
void setHandler(std::function<void(int exitCode)> handler);
} // namespace AppExit
