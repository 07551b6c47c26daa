#pragma once
// The chat page's first uses of the process, paid once while the application is idle: the
// page's widgets built hidden with a sample of messages and rendered off screen, then
// deleted. The first chat the user opens then finds the icon engine loaded, the fonts of
// bold, code and CJK text shaped, the default avatar decoded and the page's icons drawn.
// Nothing is read from or written to the chat store.

namespace ChatPageWarmup {
// Builds, renders and deletes the sample page now.
void run();
// Adds the same work to the start-up's idle warm-ups, in three steps (one per turn).
void registerFeature();
} // namespace ChatPageWarmup
