#pragma once
// Turns one utterance of a call (mono samples at 16 kHz, nominally -1..1) into text: the
// samples are conditioned (AudioUtils::analyzeSamples), written as a 16-bit WAV work file
// "temp_audio.wav" in the private temporary folder, and uploaded to a transcription endpoint
// of the OpenAI kind. The work file is removed after each recognition; since all of them share
// it, recognitions take turns (a second call waits for the first).

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <vector>

class VoiceRecognitionService : public QObject {
    Q_OBJECT
public:
    explicit VoiceRecognitionService(QObject *parent = nullptr);
    ~VoiceRecognitionService() override;

    // The recognised text (also emitted as recognized()). Throws VoiceError: "Voice data
    // empty" for no samples (nothing written, nothing sent); else "Speech recognition error: "
    // + the failure's text ("Exception: Speech recognition failed: <status> - <body>" for a
    // refused request, the HTTP layer's own text for a transport failure or time-out).
    QCoro::Task<QString> recognizeSpeech(std::vector<float> samples, Json apiConfig);
    // Ends the stream; the service is not used afterwards.
    void dispose();

    // The request's inactivity time-out, 30 s unless shortened.
    static void setTimeoutForTests(int ms);

signals:
    void recognized(const QString &text);

private:
    bool m_disposed = false;
};
