#pragma once
// The stored form of the browser's bookmark and visit lists: compact JSON text of an array of
// {url, title, timestamp} objects, keys in that order. The text may come from a restored backup
// or an older build, so it is read as outside JSON: text that is no JSON array is unreadable as
// a whole; an entry without a text `url` or an integer `timestamp` is dropped (the reader
// counts them); a `title` that is not text counts as absent.

#include "core/Json.h"

#include <QString>
#include <optional>

namespace BrowserListCodec {

// The largest stored text read (a list of 100 visits is a few tens of KB).
inline constexpr qint64 kMaxTextBytes = 8LL * 1024 * 1024;

struct Decoded {
    Json entries = Json::array(); // each {url, title?, timestamp}, in stored order
    int dropped = 0;              // entries left out for a missing or mistyped key
};

// The entries of the stored text; nullopt when the text is no JSON array (with the reason).
std::optional<Decoded> decode(const QString &text, QString *error = nullptr);
// One entry in stored key order; nullopt when it lacks a text url or an integer timestamp.
std::optional<Json> normalised(const Json &entry);
// The compact text of the list; entries are written in key order url, title, timestamp.
QString encode(const Json &entries);
// A new entry.
Json entry(const QString &url, const QString &title, qint64 timestamp);

} // namespace BrowserListCodec
