/*
 * Builds voice failures and turns caught ones into text: an exception_ptr is rethrown here to
 * regain its type, then takes the std::exception path.
 */
#include "services/voice/VoiceError.h"

#include "l10n/L.h"

VoiceError::VoiceError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

QString VoiceError::wrappedText(const std::exception &error) {
    if (const auto *own = dynamic_cast<const VoiceError *>(&error))
        return QStringLiteral("Exception: ") + own->message();
    return QString::fromUtf8(error.what());
}

QString VoiceError::wrappedText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return wrappedText(e);
    } catch (...) {
    }
    // Reached for a null pointer and for a thrown value that is not a std::exception.
    return QStringLiteral("Exception: unknown error");
}

QString VoiceError::playbackUnavailableText() { return L("音频播放不可用", "Audio playback not available"); }
