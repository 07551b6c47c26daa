#pragma once
// A failure raised by the voice services. Where a larger step catches a failure and passes it
// on wrapped ("Speech synthesis failed: " + its text), the text of a VoiceError is
// "Exception: " + its message, and that of any other failure (the HTTP layer's) its own message.

#include <QString>
#include <exception>
#include <stdexcept>

class VoiceError : public std::runtime_error {
public:
    explicit VoiceError(const QString &message);
    QString message() const { return m_message; }

    // The text of a caught failure as a wrapping message quotes it (see above).
    static QString wrappedText(const std::exception &error);
    static QString wrappedText(std::exception_ptr error);

    // "Audio playback not available" / "音频播放不可用": no player can be made.
    static QString playbackUnavailableText();

private:
    QString m_message;
};
