/*
 * Finds the code points for a property body in the generated tables and remembers the answer. The
 * public function asks a shared cache first; on a miss, resolve() picks the kind of property from
 * the text, and lookup() turns the name into a table entry and its ranges.
 */
#include "utils/regex/EcmaProperties.h"

#include "utils/regex/EcmaUnicodeData.h"

#include <QHash>
#include <mutex>

namespace {

using Kind = EcmaUnicodeData::Kind;

std::optional<EcmaCharSet> lookup(Kind kind, const QString &name) {
    const QByteArray wanted = name.toLatin1();
    // A name that is no alias is searched for as it stands, so full names and aliases both work.
    QByteArray canonical = wanted;
    for (const EcmaUnicodeData::Alias &a : EcmaUnicodeData::aliases()) {
        if (a.kind == kind && wanted == a.alias) {
            canonical = a.name;
            break;
        }
    }
    const auto data = EcmaUnicodeData::rangeData();
    for (const EcmaUnicodeData::Entry &e : EcmaUnicodeData::entries()) {
        if (e.kind != kind || canonical != e.name) continue;
        EcmaCharSet set;
        // offset counts ranges, not numbers: an entry with offset 10 and count 2 reads elements 20
        // to 23.
        for (int i = 0; i < e.count; ++i)
            set.add(data[size_t(2 * (e.offset + i))], data[size_t(2 * (e.offset + i) + 1)]);
        return set;
    }
    return std::nullopt;
}

std::optional<EcmaCharSet> resolve(const QString &body) {
    const qsizetype eq = body.indexOf(QLatin1Char('='));
    if (eq < 0) {
        if (std::optional<EcmaCharSet> gc = lookup(Kind::GeneralCategory, body)) return gc;
        return lookup(Kind::Binary, body);
    }
    const QString name = body.left(eq);
    const QString value = body.mid(eq + 1);
    if (name == QLatin1String("General_Category") || name == QLatin1String("gc"))
        return lookup(Kind::GeneralCategory, value);
    if (name == QLatin1String("Script") || name == QLatin1String("sc")) return lookup(Kind::Script, value);
    if (name == QLatin1String("Script_Extensions") || name == QLatin1String("scx"))
        return lookup(Kind::ScriptExtensions, value);
    return std::nullopt;
}

} // namespace

std::optional<EcmaCharSet> ecmaPropertySet(const QString &body) {
    static QHash<QString, std::optional<EcmaCharSet>> cache;
    static std::mutex mutex;
    {
        std::lock_guard lock(mutex);
        auto it = cache.constFind(body);
        if (it != cache.constEnd()) return it.value();
    }
    // The lock is not held while resolving, so two threads may build the same set; the later
    // insert then replaces an equal value. Unknown names are stored too, as nullopt.
    std::optional<EcmaCharSet> set = resolve(body);
    std::lock_guard lock(mutex);
    cache.insert(body, set);
    return set;
}
