#pragma once
// The status bar of a reply: the first <statusBar> element, whose child elements are
// fields (tag text = name, content = value).

#include "core/Json.h"

#include <QString>

class StatusBarExtractor {
public:
    // The text without any status bar, trimmed.
    static QString removeStatusBarTags(const QString &text);
    // The fields of the status bar of the last message of a list of message records, as an
    // ordered object of texts; empty for an empty list or a message without a status bar.
    static Json extractFromMessages(const Json &messages);

private:
    static Json extractStatusBarFromContent(const QString &content);
};
