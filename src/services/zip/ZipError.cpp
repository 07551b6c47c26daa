/*
 * Builds a ZIP failure from its code and message text.
 */
#include "services/zip/ZipError.h"

ZipError::ZipError(Code code, const QString &message) : std::runtime_error(message.toStdString()), m_code(code) {}
