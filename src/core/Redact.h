#pragma once
// Removes secrets from any text before it is shown or logged.

#include <QString>

// Every secret the secure store reads or writes is registered here (4 characters or more;
// shorter values would blank out ordinary words).
void registerSecret(const QString &secret);
void forgetSecret(const QString &secret);

// Writes "[redacted]" for every registered secret, for the values of URL query keys key,
// api_key and access_token (any case), and for the values of Authorization, x-api-key and
// x-goog-api-key header lines.
QString redactSecrets(const QString &text);
