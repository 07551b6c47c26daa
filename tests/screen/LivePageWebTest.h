#pragma once
// What the LivePage web-view tests share: a main() that registers the kovra-livepage scheme
// before the application exists, and the wait for a script's value in a page.

#include "TestKit.h"
#include "platform/SharedGlContext.h"
#include "widgets/livepage/LivePageScheme.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>
#include <optional>

namespace LivePageWebTest {

// The value of a script in the page's main world, waited for.
inline std::optional<QVariant> evaluate(QWebEnginePage *page, const QString &script,
                                        int timeoutMs = TestKit::kPatienceMs) {
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [result](const QVariant &v) { *result = v; });
    if (!TestKit::waitFor([&] { return result->has_value(); }, timeoutMs)) return std::nullopt;
    return *result;
}

// Waits until the script's value is true in the page.
inline bool waitUntil(QWebEnginePage *page, const QString &script, int timeoutMs = TestKit::kPatienceMs) {
    return TestKit::waitFor(
        [&] {
            const auto v = evaluate(page, script, 5000);
            return v && v->toBool();
        },
        timeoutMs);
}

} // namespace LivePageWebTest

// KOVRA_TEST_MAIN with the scheme registered first and contexts shared for the web engine (the
// shared context reserved and made at the first profile, as in the application).
// The web engine exports a few libstdc++ template vtables built without RTTI
// (std::make_shared<bool>'s among them); the program makes its own copy and exports it
// (ENABLE_EXPORTS), so every library binds to one the sanitizer's vptr check can read.
// With `childFlag` as its first argument the program is a test's child process instead: it
// gets the application object and `childMain(argc, argv)`, and the engine's sandbox is left as
// its environment says.
#define KOVRA_LIVEPAGE_TEST_MAIN_WITH_CHILD(TestObject, childFlag, childMain)                                          \
    int main(int argc, char **argv) {                                                                                  \
        const auto keepVtable = std::make_shared<bool>(true);                                                          \
        (void)keepVtable;                                                                                              \
        LivePageScheme::registerScheme();                                                                              \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        SharedGlContext::reserve(); /* made by the first page's profile, as in the application */                      \
        if (const char *flag = (childFlag); flag && argc >= 2 && qstrcmp(argv[1], flag) == 0) {                        \
            QApplication childApp(argc, argv);                                                                         \
            return childMain(argc, argv);                                                                              \
        }                                                                                                              \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                                                                   \
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))                                                 \
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");                                                    \
        QApplication app(argc, argv);                                                                                  \
        TestKit::setUpProcess();                                                                                       \
        int rc = 0;                                                                                                    \
        {                                                                                                              \
            TestObject tc;                                                                                             \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            QTest::qInit(&tc, argc, argv);                                                                             \
            TestKit::installRedactingLog();                                                                            \
            rc = QTest::qRun();                                                                                        \
            TestKit::drainBackgroundTasks();                                                                           \
            QTest::qCleanup();                                                                                         \
        }                                                                                                              \
        return rc;                                                                                                     \
    }
#define KOVRA_LIVEPAGE_TEST_MAIN(TestObject)                                                                           \
    KOVRA_LIVEPAGE_TEST_MAIN_WITH_CHILD(TestObject, nullptr, [](int, char **) { return 1; })
