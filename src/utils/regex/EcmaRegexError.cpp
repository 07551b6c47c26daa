/*
 * Carries the message as UTF-8 inside std::runtime_error, from which message() decodes it again.
 */
#include "utils/regex/EcmaRegexError.h"

EcmaRegexError::EcmaRegexError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind) {}
