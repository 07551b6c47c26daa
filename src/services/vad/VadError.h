#pragma once
// A failure of the voice-activity detector: creating the runtime or the model, starting the
// microphone, or running the model. A runtime that cannot be had (library missing, without
// `OrtGetApiBase`, of another version, without the API) fails with a text that contains
// "OrtGetApiBase", which the call tells apart from other failures.

#include <QString>
#include <stdexcept>

class VadError : public std::runtime_error {
public:
    explicit VadError(const QString &message);
    QString message() const { return m_message; }

    // Whether a creation failure means the native runtime is missing.
    static bool isRuntimeMissing(const QString &text);

private:
    QString m_message;
};
