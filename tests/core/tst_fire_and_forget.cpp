#include "TestKit.h"
#include "core/FireAndForget.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <stdexcept>

namespace {
QCoro::Task<> failLater() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    throw std::runtime_error("late failure");
}
QCoro::Task<> succeed(bool &ran) {
    ran = true;
    co_return;
}
} // namespace

class TestFireAndForget : public QObject {
    Q_OBJECT
private slots:
    void escapedExceptionReachesHook() {
        QStringList reported;
        setUncaughtErrorHandler([&](const QString &m) { reported << m; });
        fireAndForget(failLater());
        QVERIFY(TestKit::waitFor([&] { return !reported.isEmpty(); }));
        QCOMPARE(reported, QStringList{QStringLiteral("late failure")});
        setUncaughtErrorHandler({});
    }
    void successReportsNothing() {
        QStringList reported;
        setUncaughtErrorHandler([&](const QString &m) { reported << m; });
        bool ran = false;
        fireAndForget(succeed(ran));
        QVERIFY(TestKit::waitFor([&] { return ran; }));
        // Not a condition wait: gives a stray report the chance to come; there must be none.
        QTest::qWait(20);
        QVERIFY(reported.isEmpty());
        setUncaughtErrorHandler({});
    }
};

KOVRA_TEST_MAIN(TestFireAndForget)
#include "tst_fire_and_forget.moc"
