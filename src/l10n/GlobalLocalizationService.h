#pragma once
// The texts for code without a view: follows every locale change from its initialisation on.
// Screens read their texts through the same accessor (T::current()), so there is one root scope.

#include "l10n/AppLocalizations.h"

#include <QObject>
#include <memory>

class GlobalLocalizationService : public QObject {
    Q_OBJECT
public:
    static GlobalLocalizationService &instance();
    // Subscribes to the locale stream, then takes the locale service's current value.
    void initialize();
    // The held texts; English until initialised.
    const AppLocalizations &current() const;

signals:
    void textsChanged();

private:
    GlobalLocalizationService();
    void update(const QString &localeOrEmpty);

    std::unique_ptr<AppLocalizations> m_texts;
    bool m_initialized = false;
};

// T::current(): the texts of the language in effect.
struct T {
    static const AppLocalizations &current() { return GlobalLocalizationService::instance().current(); }
};
