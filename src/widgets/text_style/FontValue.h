#pragma once
// A message font as the text-style settings hold it: "Default" (the text's own font) or the
// name of a family.

#include <QFont>
#include <QString>

class FontValue {
public:
    FontValue() = delete;

    // "Default Font" for the default, the names of the two preset families, else the value.
    static QString displayName(const QString &value, const QString &defaultValue);
    // The base font with the value's family; "Default" and "" leave it as it is.
    static QFont fontFor(const QString &value, QFont base);
};
