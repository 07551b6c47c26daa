/*
 * Keeps one failure text in two string forms and recognises a missing runtime by case-sensitive
 * wording.
 */
#include "services/vad/VadError.h"

VadError::VadError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

bool VadError::isRuntimeMissing(const QString &text) {
    return text.contains(QLatin1String("OrtGetApiBase")) || text.contains(QLatin1String("symbol not found"));
}
