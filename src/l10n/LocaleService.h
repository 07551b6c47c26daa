#pragma once
// The chosen interface language: "system" (follow the platform), "en" or "zh", kept under
// the preference `selected_locale`, with a stream of changes.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class LocaleService : public QObject {
    Q_OBJECT
public:
    static LocaleService &instance();

    // Reads `selected_locale`: a value other than "system" becomes the current locale;
    // then publishes the current value.
    void initialize();
    // "system" follows the platform again; any other code is used as a language code.
    // Publishes every call (also an unchanged value), then runs the locale-set hooks.
    void setLocale(const QString &code);

    // The current language code, or none when the system language is followed.
    std::optional<QString> currentLocale() const { return m_current; }
    // The language actually in effect: the current code, or the system's when none.
    QString effectiveLanguage() const;

    // The platform's language matched against "en" and "zh" (in that order); "en" otherwise.
    static QString getSystemLocale();
    // Tests replace the platform's locale name (e.g. "fr_FR"); an empty function restores it.
    static void setSystemLocaleNameForTests(std::function<QString()> provider);

    // Hooks run after each setLocale (the prompt-template cache registers its drop here).
    using Hook = std::function<void()>;
    int addLocaleSetHook(Hook hook);
    void removeLocaleSetHook(int id);

signals:
    // Delivered asynchronously (queued) after publication; an empty string means "system".
    void localeChanged(const QString &localeOrEmpty);

private:
    LocaleService() = default;
    void publish();

    std::optional<QString> m_current;
    QList<QPair<int, Hook>> m_hooks;
    int m_nextHookId = 1;
};
