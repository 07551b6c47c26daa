#pragma once
// The voice-activity detector of the voice call: listens, and tells when speech starts, when
// it ends (with the segment's samples, 16 kHz floats in -1..1) and when detection failed. The
// events arrive on later passes of the event loop, never from inside a call of this interface.

#include "services/vad/VadSettings.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class VoiceActivityDetector : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<VoiceActivityDetector>()>;

    explicit VoiceActivityDetector(QObject *parent = nullptr) : QObject(parent) {}
    ~VoiceActivityDetector() override = default;

    // Starts listening afresh (the model's state reset). Throws VadError when the input cannot
    // be opened.
    virtual void startListening(const VadSettings &settings) = 0;
    // Stops listening; speech under way is submitted as a speech end when the settings say so.
    virtual void stopListening() = 0;
    // Stops without submitting; nothing is reported afterwards.
    virtual void dispose() = 0;

signals:
    void speechStarted();
    void speechEnded(const std::vector<float> &samples);
    void failed(const QString &message);
};
