/*
 * Holds the texts of the language in effect and replaces them whenever LocaleService reports a
 * change.
 */
#include "l10n/GlobalLocalizationService.h"

#include "l10n/AppLocalizationsEn.h"
#include "l10n/AppLocalizationsLookup.h"
#include "l10n/LocaleService.h"

// Created on first use and not deleted, so the reference stays valid while other statics are
// destroyed at exit.
GlobalLocalizationService &GlobalLocalizationService::instance() {
    static GlobalLocalizationService *service = new GlobalLocalizationService();
    return *service;
}

// Starting with English keeps m_texts non-null, which current() relies on when it dereferences it.
GlobalLocalizationService::GlobalLocalizationService() : m_texts(std::make_unique<AppLocalizationsEn>()) {}

void GlobalLocalizationService::initialize() {
    // The flag keeps a second call from connecting again; such a call only refreshes the texts.
    if (!m_initialized) {
        m_initialized = true;
        connect(&LocaleService::instance(), &LocaleService::localeChanged, this,
                [this](const QString &locale) { update(locale); });
    }
    const auto current = LocaleService::instance().currentLocale();
    update(current.value_or(QString()));
}

void GlobalLocalizationService::update(const QString &localeOrEmpty) {
    const QString code = localeOrEmpty.isEmpty() ? LocaleService::getSystemLocale() : localeOrEmpty;
    // Chinese for "zh", English for every other code (also unsupported ones).
    m_texts = lookupAppLocalizations(isSupportedLocale(code) ? code : QStringLiteral("en"));
    // Emitted after the swap, so a directly connected slot already reads the new texts.
    emit textsChanged();
}

// The next update destroys the object behind this reference, so fetch it anew for each use.
const AppLocalizations &GlobalLocalizationService::current() const { return *m_texts; }
