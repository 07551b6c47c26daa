#include "platform/SharedGlContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QScreen>

// Qt's setter of the global shared context (exported by Qt GUI, declared in its private
// headers; the web engine sets it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace SharedGlContext {

namespace {
QOpenGLContext *g_reserved = nullptr;

// At the application object's end, before Qt GUI goes.
void release() {
    if (QOpenGLContext::globalShareContext() == g_reserved) qt_gl_set_global_share_context(nullptr);
    delete g_reserved;
    g_reserved = nullptr;
}
} // namespace

void reserve() {
    if (g_reserved || QCoreApplication::instance()) return;
    g_reserved = new QOpenGLContext;
    qt_gl_set_global_share_context(g_reserved);
    qAddPostRoutine(release);
}

bool ensureCreated() {
    if (!g_reserved || QOpenGLContext::globalShareContext() != g_reserved)
        return QOpenGLContext::globalShareContext() != nullptr;
    if (g_reserved->isValid()) return true;
    // Made before the application object, the context has no screen yet.
    g_reserved->setScreen(QGuiApplication::primaryScreen());
    return g_reserved->create();
}

bool created() { return g_reserved && g_reserved->isValid(); }

} // namespace SharedGlContext
