/*
 * Reads form-style parameter strings into JSON and gives JSON a fixed key order. typedParams()
 * chains the two steps: QueryParams builds the nested map of texts, then each text is converted by
 * its shape. For example, "speed=1.5&extra.level=2" becomes {"speed":1.5,"extra":{"level":2}}. A
 * std::nullopt from either step fails the whole string.
 */
#include "services/voice/SpeechParams.h"

#include "l10n/L.h"
#include "services/ai_factory/QueryParams.h"

#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace SpeechParams {

namespace {

// ASCII digits only; QChar::isDigit() would let in digits of other scripts that strtoll cannot
// read.
bool isDigits(QStringView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<Json> parseNestedQueryString(const QString &query) { return QueryParams::parseNested(query); }

std::optional<Json> convertToAppropriateType(const QString &value) {
    // The minus is set aside only for the shape tests; the conversions below read the whole value.
    // A lone "-" leaves an empty body and stays text.
    const QStringView body = value.startsWith(QLatin1Char('-')) ? QStringView(value).mid(1) : QStringView(value);
    if (isDigits(body)) {
        const std::string digits = value.toStdString();
        errno = 0;
        char *end = nullptr;
        const long long n = std::strtoll(digits.c_str(), &end, 10);
        // "9223372036854775808" is one past the 64-bit maximum, so it is refused rather than
        // clamped.
        if (errno == ERANGE || !end || *end != '\0') return std::nullopt;
        return Json(static_cast<std::int64_t>(n));
    }
    const qsizetype point = body.indexOf(QLatin1Char('.'));
    // Digits are needed on both sides of the first point, so ".5", "1." and "1.2.3" stay text.
    if (point > 0 && isDigits(body.left(point)) && isDigits(body.mid(point + 1))) {
        bool ok = false;
        const double real = QLocale::c().toDouble(value, &ok);
        if (ok) return Json(real);
        return Json(fromQString(value));
    }
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Json(true);
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Json(false);
    return Json(fromQString(value));
}

std::optional<Json> convertMapValuesToAppropriateTypes(const Json &nested) {
    if (!nested.is_object()) return nested;
    Json out = Json::object();
    for (auto it = nested.begin(); it != nested.end(); ++it) {
        if (it->is_object()) {
            auto inner = convertMapValuesToAppropriateTypes(*it);
            if (!inner) return std::nullopt;
            out[it.key()] = std::move(*inner);
        } else if (it->is_string()) {
            auto typed = convertToAppropriateType(toQString(it->get_ref<const std::string &>()));
            if (!typed) return std::nullopt;
            out[it.key()] = std::move(*typed);
        } else {
            out[it.key()] = *it;
        }
    }
    return out;
}

std::optional<Json> typedParams(const QString &query) {
    const auto nested = parseNestedQueryString(query);
    if (!nested) return std::nullopt;
    return convertMapValuesToAppropriateTypes(*nested);
}

Json sortedKeys(const Json &value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) out.push_back(sortedKeys(item));
        return out;
    }
    if (!value.is_object()) return value;
    // The pointers lead into `value`, which outlives this list; the items are copied only when the
    // sorted object is built.
    std::vector<std::pair<QString, const Json *>> entries;
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(toQString(it.key()), &*it);
    // QString compares by UTF-16 code units.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto &[key, item] : entries) out[fromQString(key)] = sortedKeys(*item);
    return out;
}

QString unreadableText(const QString &query) {
    return L("语音参数无法解析：", "Speech parameters cannot be read: ") + query;
}

} // namespace SpeechParams
