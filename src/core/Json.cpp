/*
 * Reads single keys out of JSON records and converts between JSON text, std::string and QString.
 * The typed readers go through one lookup that folds a missing key, a null and a non-object record
 * into a null pointer, then check the kind before extracting, so a mismatch yields the fallback
 * instead of an exception. Mismatches are reported through a process-wide set of key names shared
 * by all readers. Parse failures come back as an empty optional, and dumping does not fail on
 * malformed string bytes.
 */
#include "core/Json.h"

#include <QDebug>
#include <QSet>
#include <QStringDecoder>
#include <mutex>

// Supplies the code that the extern template declaration in JsonParser.h promises; without it the
// record type's members would be unresolved at link time.
template class nlohmann::basic_json<nlohmann::ordered_map>;

QString toQString(const std::string &text) {
    // QString::fromStdString drops a leading byte-order mark, which is part of the text here.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The length is passed explicitly, so a NUL inside the text does not end it.
    return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::string fromQString(const QString &text) { return text.toStdString(); }

namespace {

// The result points into the record, so it is valid only while the record lives unchanged. A
// stored null counts as absent, which means callers get the fallback for it without a log line.
const Json *lookup(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

// Remembers the key name alone: a later mismatch under the same key stays silent even in another
// record or with another kind.
void logWrongKindOnce(const char *key, const Json &value) {
    // Readers also run on worker threads (large searches).
    static std::mutex guard;
    static QSet<QString> reported;
    const QString name = QString::fromUtf8(key);
    {
        // The lock covers only the set and is released before the warning, so the message handler
        // never runs while it is held.
        const std::lock_guard lock(guard);
        if (reported.contains(name)) return;
        reported.insert(name);
    }
    qWarning().noquote() << "Json: key" << name << "has an unexpected kind" << value.type_name() << "- read as absent";
}

} // namespace

QString str(const Json &record, const char *key, const QString &fallback) {
    const Json *v = lookup(record, key);
    if (!v) return fallback;
    if (v->is_string()) return toQString(v->get_ref<const std::string &>());
    logWrongKindOnce(key, *v);
    return fallback;
}

bool boolValue(const Json &record, const char *key, bool fallback) {
    const Json *v = lookup(record, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    logWrongKindOnce(key, *v);
    return fallback;
}

qint64 intValue(const Json &record, const char *key, qint64 fallback) {
    const Json *v = lookup(record, key);
    if (!v) return fallback;
    // True for signed and unsigned integers but not for reals, so a stored 3.0 is logged and gives
    // the fallback.
    if (v->is_number_integer()) return v->get<qint64>();
    logWrongKindOnce(key, *v);
    return fallback;
}

double realValue(const Json &record, const char *key, double fallback) {
    const Json *v = lookup(record, key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    logWrongKindOnce(key, *v);
    return fallback;
}

QStringList stringList(const Json &record, const char *key) {
    const Json *v = lookup(record, key);
    QStringList out;
    if (!v) return out;
    if (!v->is_array()) {
        logWrongKindOnce(key, *v);
        return out;
    }
    // Items that are not strings are skipped without a log line, so positions can shift: ["a", 1,
    // "b"] gives two entries, with "b" at index 1.
    for (const auto &item : *v) {
        if (item.is_string()) out << toQString(item.get_ref<const std::string &>());
    }
    return out;
}

std::optional<Json> parseJson(const std::string &text, QString *error) {
    try {
        return Json::parse(text);
    } catch (const Json::exception &e) {
        // Written only on failure; after a successful parse the caller's string keeps its earlier
        // content.
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

std::optional<Json> parseJson(const QString &text, QString *error) { return parseJson(text.toStdString(), error); }

QString dumpJson(const Json &value, bool pretty) {
    // Invalid UTF-8 inside strings is replaced rather than thrown on.
    return toQString(value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace));
}

// Indent -1 selects the single-line form. The replace handler puts U+FFFD where the default strict
// mode would throw on invalid UTF-8.
std::string dumpJsonUtf8(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
