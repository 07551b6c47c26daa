#pragma once
// Routes all Qt logging through one handler that removes secrets before anything is written.

#include <QString>
#include <functional>

// A handler that was installed before (a test framework's) receives the redacted messages.
void installLogHandler();

// Tests capture the written lines (after redaction); an empty function stops capturing.
// While a capture is set, lines still go to the standard error stream.
void setLogCapture(std::function<void(const QString &line)> capture);
