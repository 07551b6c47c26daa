#pragma once
// The settings of one listening run of the voice-activity detector. The call's values are the
// defaults: frames of 1536 samples at 16 kHz (96 ms), a segment needs 3 speech frames, keeps 1
// frame from before its start and ends after 8 non-speech frames; both thresholds 0.8; speech
// in progress is submitted when listening stops; the Silero model version 5.

#include <QString>

struct VadSettings {
    int frameSamples = 1536;
    int minSpeechFrames = 3;
    int preSpeechPadFrames = 1;
    int redemptionFrames = 8;
    float positiveSpeechThreshold = 0.8f;
    float negativeSpeechThreshold = 0.8f;
    bool submitUserSpeechOnPause = true;
    QString model = QStringLiteral("v5");
    // Relative to the asset folder.
    QString modelAsset = QStringLiteral("vad/silero_vad_v5.onnx");

    static constexpr int kSampleRate = 16000;
};
