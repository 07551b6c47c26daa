#pragma once
// The look that new conversations start with: the 49 display keys in their stored order,
// their built-in values, and the object "Save as default" stores (reals always written
// with a fractional part, colours as the decimal ARGB integer, fonts as names).

#include "core/Json.h"

#include <QStringList>

class ChatDisplayDefaults {
public:
    // The 49 keys in the order they are written.
    static const QStringList &keys();
    // The built-in value of every key, in that order.
    static Json builtIns();
    // The 49-key object from working values; a key the values lack (or hold with another
    // kind) takes its built-in value.
    static Json fromValues(const Json &values);
};
