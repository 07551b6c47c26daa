#pragma once
// The committed espeak-ng speech of the voice tests (tests/services/voice/fixtures): an MP3, and
// a WAV that starts with 0.1 s of digital silence. A test target that includes this defines
// VOICE_FIXTURES as that folder.

#include <QByteArray>
#include <QFile>
#include <QString>

#ifndef VOICE_FIXTURES
#error "VOICE_FIXTURES must name the folder of the voice fixtures"
#endif

namespace TestKit {

// The bytes of "speech.mp3" or "speech.wav"; empty when the file cannot be read.
inline QByteArray voiceFixture(const char *name) {
    QFile f(QStringLiteral(VOICE_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace TestKit
