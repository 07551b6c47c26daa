// The audio backend reports what libmpv fails at through the platform error sink.
#include "TestKit.h"
#include "platform/PlatformErrors.h"
#include "services/app/AudioBackend.h"

#include <mpv/client.h>

class TestAudioBackend : public QObject {
    Q_OBJECT
private slots:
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
