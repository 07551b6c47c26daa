/*
 * Chooses between two inline texts by asking the current localisation at each call; a stored
 * result does not follow a later language change.
 */
#include "l10n/L.h"

#include "l10n/GlobalLocalizationService.h"

QString L(const QString &chinese, const QString &english) { return T::current().isChinese() ? chinese : english; }

QString L(const char *chinese, const char *english) {
    return T::current().isChinese() ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}
