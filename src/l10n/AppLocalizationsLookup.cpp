/*
 * Turns a locale code into the object that holds its texts. Both public functions reduce the code
 * through languageCode first, so they judge the same value; a caller that cannot handle an
 * exception asks isSupportedLocale before the lookup.
 */
#include "l10n/AppLocalizationsLookup.h"

#include "l10n/AppLocalizationsEn.h"
#include "l10n/AppLocalizationsZh.h"

#include <QRegularExpression>
#include <stdexcept>

namespace {
// The language part of "zh_TW", "zh-Hant-TW", "en".
QString languageCode(const QString &localeCode) {
    // Cuts at the first hyphen or underscore and lowers the case: "ZH-Hant-TW" gives "zh". A code
    // without a separator is kept whole, and an empty one stays empty, which counts as
    // unsupported.
    return localeCode.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
}
} // namespace

// Must accept the same languages as the branches of lookupAppLocalizations, or a code approved
// here would throw there.
bool isSupportedLocale(const QString &localeCode) {
    const QString lang = languageCode(localeCode);
    return lang == QLatin1String("en") || lang == QLatin1String("zh");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &localeCode) {
    const QString lang = languageCode(localeCode);
    if (lang == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (lang == QLatin1String("zh")) return std::make_unique<AppLocalizationsZh>();
    throw std::invalid_argument(("AppLocalizations.delegate failed to load unsupported locale \"" + localeCode +
                                 "\". This is likely an issue with the localizations generation tool.")
                                    .toStdString());
}
