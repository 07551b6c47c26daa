/*
 * Loads one language's templates and fills them with values. Template text comes from a single
 * shared set, which current() makes on demand and a language change drops. Plain filling replaces
 * placeholders entry by entry; conditional filling first decides the sections, then replaces
 * placeholders. The WithTime forms put the clock values first and let the caller's values override
 * them.
 */
#include "PromptTemplates.h"

#include "core/NumberText.h"
#include "l10n/LocaleService.h"
#include "platform/Clock.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <QFile>
#include <memory>

namespace {

// Owns the current set; an empty slot tells current() to build one.
std::unique_ptr<PromptTemplatesBase> &instanceSlot() {
    static std::unique_ptr<PromptTemplatesBase> instance;
    return instance;
}

// For "en" and titlePrompt the path is ":/prompts/en/titlePrompt.txt". A missing file is logged
// and gives an empty text, which callers cannot tell from an unknown key.
QString readText(const QString &language, const QString &key) {
    QFile file(QStringLiteral(":/prompts/%1/%2.txt").arg(language, key));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Prompt text missing:" << language << key;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Group 1 is the key and group 2 the body. The match is replaced by its body when the key's state
// equals keepWhenSet, else by nothing, so one function serves both kinds of section.
QString applySections(const QString &templ, const Json &values, const EcmaRegex &re, bool keepWhenSet) {
    return re.replace(templ, [&](const EcmaMatch &m) {
        return PromptTemplates::isSet(values, m.captured(1)) == keepWhenSet ? m.captured(2) : QString();
    });
}

} // namespace

PromptTemplatesBase::PromptTemplatesBase(const QString &language) : m_language(language) {
    for (const QString &key : PromptTemplates::keys()) m_texts.insert(key, readText(language, key));
}

PromptValues::PromptValues(std::initializer_list<std::pair<QString, QString>> entries) {
    // Going through set gives a repeated key its last value at its first position: a=1, b=2, a=3
    // becomes a=3, b=2.
    for (const auto &[key, value] : entries) set(key, value);
}

void PromptValues::set(const QString &key, const QString &value) {
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

QString PromptValues::value(const QString &key) const {
    for (const auto &entry : m_entries)
        if (entry.first == key) return entry.second;
    return {};
}

// The list is generated from the same macro as the getters, so the names and the getters cannot
// drift apart.
QStringList PromptTemplates::keys() {
    static const QStringList list = {
#define KOVRA_PROMPT_NAME(key) QStringLiteral(#key),
        KOVRA_PROMPT_KEYS(KOVRA_PROMPT_NAME)
#undef KOVRA_PROMPT_NAME
    };
    return list;
}

QString PromptTemplates::text(const QString &key) { return current().text(key); }

// The returned reference points into the shared slot and dangles after resetInstance, so do not
// keep it across a language change.
const PromptTemplatesBase &PromptTemplates::current() {
    // The static initialiser registers the hook just once, however often this function runs.
    static const bool hooked = [] {
        LocaleService::instance().addLocaleSetHook([] { PromptTemplates::resetInstance(); });
        return true;
    }();
    Q_UNUSED(hooked);
    auto &slot = instanceSlot();
    if (!slot) {
        const std::optional<QString> chosen = LocaleService::instance().currentLocale();
        const QString code = chosen ? *chosen : LocaleService::getSystemLocale();
        if (code == QLatin1String("en")) slot = std::make_unique<PromptTemplatesEn>();
        else slot = std::make_unique<PromptTemplatesZh>();
    }
    return *slot;
}

void PromptTemplates::resetInstance() { instanceSlot().reset(); }

QString PromptTemplates::eval(const QString &templ, const PromptValues &values) {
    QString result = templ;
    // Entries are applied one after another to the growing result, so order matters. With
    // a="{{b}}" followed by b="x", "{{a}}" becomes "x"; with b first, it ends as "{{b}}".
    for (const auto &[key, value] : values.entries())
        result.replace(QLatin1String("{{") + key + QLatin1String("}}"), value);
    return result;
}

PromptValues PromptTemplates::getTimeVariables() {
    const QDateTime now = Clock::now().toLocalTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {{QStringLiteral("year"), QString::number(d.year())},
            {QStringLiteral("month"), QString::number(d.month())},
            {QStringLiteral("day"), QString::number(d.day())},
            {QStringLiteral("hour"), QString::number(t.hour())},
            {QStringLiteral("minute"), QString::number(t.minute())},
            {QStringLiteral("second"), QString::number(t.second())}};
}

QString PromptTemplates::evalWithTime(const QString &templ, const PromptValues &values) {
    PromptValues all = getTimeVariables();
    // set keeps a time key at its place, so a caller's "year" replaces the clock's value.
    for (const auto &[key, value] : values.entries()) all.set(key, value);
    return eval(templ, all);
}

bool PromptTemplates::isSet(const Json &values, const QString &key) {
    if (!values.is_object()) return false;
    const auto it = values.find(fromQString(key));
    if (it == values.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // Judged by text form, so an empty list counts as set ("[]"), while an empty string does not.
    return !textForm(*it).isEmpty();
}

// Recurses into lists and maps and puts no quotes around texts: ["a", {"k": true}] becomes "[a,
// {k: true}]".
QString PromptTemplates::textForm(const Json &value) {
    switch (value.type()) {
    case Json::value_t::string: return toQString(value.get<std::string>());
    case Json::value_t::boolean: return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::number_integer: return numberText(qint64(value.get<std::int64_t>()));
    // Kept apart from the signed case because an unsigned value may exceed the signed 64-bit
    // range.
    case Json::value_t::number_unsigned: return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float: return numberText(value.get<double>());
    case Json::value_t::array: {
        QStringList parts;
        for (const Json &item : value) parts << textForm(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << toQString(it.key()) + QStringLiteral(": ") + textForm(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default: return {};
    }
}

QString PromptTemplates::evalWithConditions(const QString &templ, const Json &values) {
    QString result = templ;
    try {
        // The back reference \1 makes a section close only at its own key, the lazy body stops at
        // the first such close, and the "s" flag lets a body span lines.
        static const EcmaRegex positive = EcmaRegex::compile(QStringLiteral("\\{\\{#(\\w+)\\}\\}(.*?)\\{\\{/\\1\\}\\}"),
                                                             QStringLiteral("gs"));
        static const EcmaRegex inverse = EcmaRegex::compile(QStringLiteral("\\{\\{\\^(\\w+)\\}\\}(.*?)\\{\\{/\\1\\}\\}"),
                                                            QStringLiteral("gs"));
        result = applySections(result, values, positive, true);
        // Runs on the result of the positive pass, so an inverse section inside a dropped positive
        // one is already gone.
        result = applySections(result, values, inverse, false);
    } catch (const std::exception &e) {
        // A run-away section search leaves the sections as written.
        qWarning().noquote() << "Prompt sections skipped:" << e.what();
    }
    // Substitution comes after the sections, so section marks inside a value are inserted as plain
    // text and not evaluated.
    if (values.is_object())
        for (auto it = values.begin(); it != values.end(); ++it)
            result.replace(QLatin1String("{{") + toQString(it.key()) + QLatin1String("}}"), textForm(it.value()));
    return result;
}

QString PromptTemplates::evalWithConditionsAndTime(const QString &templ, const Json &values) {
    Json all = Json::object();
    const PromptValues time = getTimeVariables();
    for (const auto &[key, value] : time.entries()) all[fromQString(key)] = fromQString(value);
    // Copied after the time values so that the caller's value wins for a shared key.
    if (values.is_object())
        for (auto it = values.begin(); it != values.end(); ++it) all[it.key()] = it.value();
    return evalWithConditions(templ, all);
}
