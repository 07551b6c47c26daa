#pragma once
// Fetching a card address (a hub card, a scanned code): an http(s) GET with a 30 s
// inactivity time-out, up to 5 redirects to any origin (no key is sent), at most 64 MB.
// A PNG body is kept as "imported_<ms>.png" in the documents folder (through a unique file
// in the temporary root, removed afterwards); a JSON body is parsed.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace CardDownload {

inline constexpr int kTimeoutMs = 30000;
inline constexpr int kRedirects = 5;
inline constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

struct Result {
    // The kept picture of a PNG body (empty for JSON).
    QString pngFile;
    // The parsed body of a JSON reply (any value; the caller requires an object).
    std::optional<Json> json;
};

// Throws RoleError with these texts (English / Chinese):
// "Only http and https addresses can be imported" (before any request),
// "Cannot get data from URL: " + status (0 for a time-out, transport failure or refused
// redirect), "Download larger than 64 MB", "Temporary file creation failed",
// "Unsupported file type: " + content type; and the parser's message for a JSON body that
// does not parse.
QCoro::Task<Result> fetch(QString address);

// Set in tests that shorten the wait (0: kTimeoutMs).
void setTimeoutMsForTests(int ms);

} // namespace CardDownload
