/*
 * Turns a stored font value into its label and its QFont; the default and the preset names are
 * matched first, and other names pass through unchanged.
 */
#include "widgets/text_style/FontValue.h"

#include "l10n/L.h"

QString FontValue::displayName(const QString &value, const QString &defaultValue) {
    if (value == defaultValue) return L("默认字体", "Default Font");
    if (value == QLatin1String("LXGWWenKai")) return L("霞鹜文楷", "LXGW WenKai");
    if (value == QLatin1String("I.Ming")) return L("一点明朝体", "I.Ming");
    return value;
}

QFont FontValue::fontFor(const QString &value, QFont base) {
    if (value.isEmpty() || value == QLatin1String("Default")) return base;
    base.setFamilies({value});
    return base;
}
