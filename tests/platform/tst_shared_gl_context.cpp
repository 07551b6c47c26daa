// The web engine's shared OpenGL context is reserved before the application object and made
// only when asked: building the application makes none, as it would with the shared-contexts
// attribute alone.

#include "TestKit.h"
#include "platform/SharedGlContext.h"

#include <QOpenGLContext>

class TestSharedGlContext : public QObject {
    Q_OBJECT
private slots:
    void applicationStartMakesNoContext() {
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        QVERIFY(shared);
        QVERIFY(!shared->isValid());
        QVERIFY(!SharedGlContext::created());
    }
    void reserveAfterTheApplicationChangesNothing() {
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        SharedGlContext::reserve();
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
    }
    // The first web profile asks; where the platform has OpenGL, the same context is made once.
    void ensureCreatedMakesTheReservedContext() {
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        const bool made = SharedGlContext::ensureCreated();
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
        QCOMPARE(SharedGlContext::created(), made);
        QCOMPARE(shared->isValid(), made);
        QCOMPARE(SharedGlContext::ensureCreated(), made);
        QCOMPARE(QOpenGLContext::globalShareContext(), shared);
    }
};

// With the context reserved and the attribute set first, as the application does.
KOVRA_TEST_MAIN_AFTER(TestSharedGlContext, QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
                      SharedGlContext::reserve())

#include "tst_shared_gl_context.moc"
