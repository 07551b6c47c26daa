#include "platform/SharedGlContext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QScreen>
#include <utility>

// Qt's setter of the global shared context (exported by Qt GUI, declared in its private
// headers; the web engine sets it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace SharedGlContext {

namespace {
QOpenGLContext *g_reserved = nullptr;

// Without OpenGL the web views' scene graph would still ask for it, and the first view's flush
// ends the process: it draws in software instead (a scene graph the user chose stays).
void drawInSoftware() {
    static bool done = false;
    if (std::exchange(done, true) || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        QQuickWindow::graphicsApi() == QSGRendererInterface::Software)
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qWarning().noquote() << "No OpenGL context can be made: web views draw with the software renderer";
}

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
    bool usable = false;
    if (!g_reserved || QOpenGLContext::globalShareContext() != g_reserved) {
        const QOpenGLContext *own = QOpenGLContext::globalShareContext();
        usable = own && own->isValid();
    } else if (g_reserved->isValid()) {
        usable = true;
    } else {
        // Made before the application object, the context has no screen yet.
        g_reserved->setScreen(QGuiApplication::primaryScreen());
        usable = g_reserved->create();
    }
    if (!usable) drawInSoftware();
    return usable;
}

bool created() { return g_reserved && g_reserved->isValid(); }

} // namespace SharedGlContext
