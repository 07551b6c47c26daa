#pragma once
// The texts of a language: the one place that knows both implementations of AppLocalizations.

#include "l10n/AppLocalizations.h"

#include <QString>
#include <memory>

// The texts of a language code, by its language part alone ("zh_TW" gives Chinese);
// throws std::invalid_argument naming the code for anything but "en" and "zh".
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &localeCode);
// True for the language codes the application supports ("en", "zh", with any region).
bool isSupportedLocale(const QString &localeCode);
