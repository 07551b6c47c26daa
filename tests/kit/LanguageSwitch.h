#pragma once
// Switches the application's language and waits until the change has reached its listeners:
// the locale service publishes each value asynchronously, after setLocale() has returned.

#include "TestKit.h"
#include "l10n/LocaleService.h"

#include <QString>

namespace TestKit {

inline bool switchLanguage(const QString &code, int timeoutMs = 5000) {
    LocaleService::instance().setLocale(code);
    return flushEvents(timeoutMs);
}

inline bool switchLanguage(const char *code, int timeoutMs = 5000) {
    return switchLanguage(QString::fromLatin1(code), timeoutMs);
}

} // namespace TestKit
