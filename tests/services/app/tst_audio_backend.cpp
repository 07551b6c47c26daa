// The audio backend makes the shell's core at its first use and reports what libmpv fails at
// through the platform error sink.
#include "TestKit.h"
#include "platform/PlatformErrors.h"
#include "services/app/AudioBackend.h"
#include "services/app/MpvLibrary.h"

#include <clocale>
#include <mpv/client.h>

class TestAudioBackend : public QObject {
    Q_OBJECT
private slots:
    // Start-up only asks: libmpv loads when the shell's core is first wanted, once.
    void shellCoreWaitsForItsFirstUse() {
        AudioBackend::initializeOnFirstUse();
        QCOMPARE(QString::fromLatin1(std::setlocale(LC_NUMERIC, nullptr)), QStringLiteral("C"));
        QVERIFY(!MpvLibrary::loaded());
        mpv_handle *shell = AudioBackend::handle();
        QVERIFY(shell);
        QVERIFY(MpvLibrary::loaded());
        QCOMPARE(AudioBackend::handle(), shell);
        AudioBackend::shutdown();
        // Shut down at exit: a late call makes no new core.
        QVERIFY(!AudioBackend::handle());
    }
    // A speech about to play loads the library on a worker; the future is shared and a load on
    // the event loop then answers at once.
    void backgroundLoadIsShared() {
        QFuture<void> first = MpvLibrary::loadInBackground();
        QFuture<void> second = MpvLibrary::loadInBackground();
        QVERIFY(TestKit::waitFor([&] { return first.isFinished(); }));
        QVERIFY(second.isFinished());
        QVERIFY(MpvLibrary::loaded());
        QVERIFY(MpvLibrary::load().create);
    }
    void failedPlaybackIsReported() {
        QStringList reports;
        PlatformErrors::setHandler(
            [&](const QString &where, const QString &message) { reports << where + ": " + message; });
        AudioBackend::initialize();
        QVERIFY(AudioBackend::handle());
        const QByteArray missing = (TestKit::freshHome() + QStringLiteral("/missing.mp3")).toUtf8();
        const char *command[] = {"loadfile", missing.constData(), nullptr};
        QCOMPARE(mpv_command(AudioBackend::handle(), command), 0);
        QVERIFY(TestKit::waitFor([&] { return !reports.isEmpty(); }));
        QVERIFY2(reports.first().startsWith(QStringLiteral("audio: ")), qPrintable(reports.first()));
        AudioBackend::shutdown();
        PlatformErrors::setHandler(nullptr);
        QVERIFY(!AudioBackend::handle());
    }
};

KOVRA_TEST_MAIN(TestAudioBackend)
#include "tst_audio_backend.moc"
