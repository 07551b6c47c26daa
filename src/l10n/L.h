#pragma once
#include <QString>

// Picks the Chinese or the English literal by the language in effect at the moment of use,
// for texts that a screen or service holds inline: L("复制", "Copy").
QString L(const char *chinese, const char *english);
QString L(const QString &chinese, const QString &english);
