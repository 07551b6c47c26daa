/*
 * Converts bookmark and visit lists between stored text and JSON entries. normalised is the one
 * gate in both directions: decode counts what it refuses, encode leaves it out silently. Because
 * each accepted entry is rebuilt key by key, unknown keys disappear on reading and on writing.
 */
#include "services/browser_lists/BrowserListCodec.h"

#include "core/OutsideJson.h"

#include <limits>

namespace BrowserListCodec {

std::optional<Json> normalised(const Json &item) {
    if (!item.is_object()) return std::nullopt;
    const auto url = item.find("url");
    const auto time = item.find("timestamp");
    if (url == item.end() || !url->is_string()) return std::nullopt;
    // A fraction such as 1.5 fails here. Unsigned numbers pass, which is why their range is tested
    // before the conversion to a signed value.
    if (time == item.end() || !time->is_number_integer()) return std::nullopt;
    Json out = Json::object();
    out["url"] = *url;
    // A title that is not text is left out without losing the entry.
    if (const auto title = item.find("title"); title != item.end() && title->is_string()) out["title"] = *title;
    // An unsigned value above the signed range is no time this list ever wrote.
    if (time->is_number_unsigned() && time->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    out["timestamp"] = time->get<int64_t>();
    return out;
}

std::optional<Decoded> decode(const QString &text, QString *error) {
    QString why;
    auto parsed = parseOutsideJson(text, kMaxTextBytes, &why);
    // Only a failed parse or a top level that is not an array fails the whole text; a bad entry
    // merely raises `dropped`.
    if (!parsed) {
        if (error) *error = why;
        return std::nullopt;
    }
    if (!parsed->is_array()) {
        if (error) *error = QStringLiteral("not a list");
        return std::nullopt;
    }
    Decoded out;
    for (const Json &item : *parsed) {
        if (auto e = normalised(item)) out.entries.push_back(std::move(*e));
        else ++out.dropped;
    }
    return out;
}

// A value that is not an array is written as "[]", so the stored text can be read as a list again.
QString encode(const Json &entries) {
    Json out = Json::array();
    if (entries.is_array())
        for (const Json &item : entries)
            if (auto e = normalised(item)) out.push_back(std::move(*e));
    return dumpJson(out);
}

Json entry(const QString &url, const QString &title, qint64 timestamp) {
    Json e = Json::object();
    e["url"] = fromQString(url);
    e["title"] = fromQString(title);
    e["timestamp"] = int64_t(timestamp);
    return e;
}

} // namespace BrowserListCodec
