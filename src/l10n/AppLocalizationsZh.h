/*
 * Declares the Chinese implementation of AppLocalizations, expanding the overrides from the shared
 * member list.
 */
#pragma once
#include "l10n/AppLocalizations.h"

class AppLocalizationsZh : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
/* Each list entry supplies a name and its parenthesised parameters; details with () becomes
   "QString details() const override;". */
#define KOVRA_L10N_DECLARE_OVERRIDE(name, params) QString name params const override;
    KOVRA_APP_LOCALIZATIONS_MEMBERS(KOVRA_L10N_DECLARE_OVERRIDE)
#undef KOVRA_L10N_DECLARE_OVERRIDE
};
