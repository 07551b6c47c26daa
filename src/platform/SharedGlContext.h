#pragma once
// The OpenGL context that the web engine's views share, made at the first web view instead
// of at start-up. Creating it loads the machine's OpenGL driver (with a software renderer,
// the whole LLVM), some 60 MiB of resident memory that a session without web views never
// needs. Qt makes the context while the application object is built whenever
// Qt::AA_ShareOpenGLContexts is set or the web engine is linked, unless one is set already:
// reserve() sets one that is not yet created, ensureCreated() creates it.

class QOpenGLContext;

namespace SharedGlContext {
// Before the application object: sets the shared context, not yet created. Once only.
void reserve();
// Creates the reserved context (on the primary screen) unless it is created already; the web
// engine's profiles call it before their first page. Does nothing without reserve() (Qt's
// own context is then in place). Returns whether a shared context is usable; when none is (a
// display without OpenGL), the web views' scene graph is set to draw in software, logged once.
bool ensureCreated();
// Whether the reserved context has been created (false without reserve()).
bool created();
} // namespace SharedGlContext
