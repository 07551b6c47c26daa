/*
 * Keeps the language choice in memory and in the preferences, and announces it in two ways. Hooks
 * run inside setLocale, while localeChanged is queued and arrives later through the event loop. In
 * memory, following the system is an empty optional; in the preferences it is the word "system".
 */
#include "l10n/LocaleService.h"

#include "platform/Preferences.h"

#include <QLocale>
#include <QMetaObject>

namespace {
const QString kKey = QStringLiteral("selected_locale");
const QString kSystem = QStringLiteral("system");

// A static inside the function exists from the first call on, whatever the order in which other
// files' statics are set up. The returned reference serves both reading and replacing.
std::function<QString()> &systemLocaleProvider() {
    static std::function<QString()> provider;
    return provider;
}
} // namespace

LocaleService &LocaleService::instance() {
    static LocaleService *service = new LocaleService();
    return *service;
}

// Neither writes the preference nor runs the hooks. An empty stored value counts as "system".
void LocaleService::initialize() {
    const QString stored = Preferences::instance().getString(kKey, kSystem);
    if (stored != kSystem && !stored.isEmpty()) m_current = stored;
    else m_current.reset();
    publish();
}

void LocaleService::setLocale(const QString &code) {
    if (code == kSystem) {
        m_current.reset();
    } else {
        // The code is not checked here: "fr" is kept as "fr", and GlobalLocalizationService then
        // falls back to English.
        m_current = code;
    }
    Preferences::instance().setString(kKey, code);
    publish();
    // Copy first: a hook may add or remove hooks.
    const auto hooks = m_hooks;
    // The new value is already set and stored, so hooks can read it. A hook removed during this
    // loop still runs once more, and one added waits for the next call.
    for (const auto &hook : hooks) hook.second();
}

void LocaleService::publish() {
    // Captured by value, so setting "en" and then "zh" in quick succession delivers both, in that
    // order.
    const QString value = m_current.value_or(QString());
    // Listeners get each value asynchronously, after the publishing call has returned.
    QMetaObject::invokeMethod(
        this, [this, value] { emit localeChanged(value); }, Qt::QueuedConnection);
}

// A chosen code comes back in full, "zh_TW" included; only the system's name is reduced to "en" or
// "zh".
QString LocaleService::effectiveLanguage() const { return m_current ? *m_current : getSystemLocale(); }

QString LocaleService::getSystemLocale() {
    const auto &provider = systemLocaleProvider();
    const QString name = provider ? provider() : QLocale::system().name();
    // Both separators are cut in turn: "zh-Hant_TW" becomes "zh-Hant", then "zh".
    const QString lang = name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    if (lang == QLatin1String("en")) return QStringLiteral("en");
    if (lang == QLatin1String("zh")) return QStringLiteral("zh");
    return QStringLiteral("en");
}

void LocaleService::setSystemLocaleNameForTests(std::function<QString()> provider) {
    systemLocaleProvider() = std::move(provider);
}

// Ids start at 1 and count up without reuse after a removal; keep the id to remove the hook later.
int LocaleService::addLocaleSetHook(Hook hook) {
    const int id = m_nextHookId++;
    m_hooks.append({id, std::move(hook)});
    return id;
}

// An unknown id matches nothing and leaves the list unchanged.
void LocaleService::removeLocaleSetHook(int id) {
    m_hooks.removeIf([id](const QPair<int, Hook> &h) { return h.first == id; });
}
