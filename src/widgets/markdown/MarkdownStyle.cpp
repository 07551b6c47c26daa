/*
 * Turns the optional wishes of a caller into a full set of fonts and colours. resolve takes each
 * given value, or falls back to the theme or to another value it has already settled, so the order
 * of its assignments matters. key writes the same input as a string, by which the view notices a
 * changed style.
 */
#include "widgets/markdown/MarkdownStyle.h"

#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"

#include <QApplication>
#include <QFont>
#include <cmath>

namespace {
QString colourKey(const std::optional<QColor> &c) { return c ? c->name(QColor::HexArgb) : QStringLiteral("-"); }
bool isDefault(const std::optional<QString> &font) {
    return !font || font->isEmpty() || *font == QLatin1String("Default");
}
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}
} // namespace

QString MarkdownTextStyle::key() const {
    // One arg call fills the nine places together, so a font family that contains "%1" is not
    // taken for a place to fill.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(fontSize ? QString::number(*fontSize) : QStringLiteral("-"), colourKey(textColor),
             colourKey(italicTextColor), colourKey(boldTextColor), colourKey(blockquoteBackgroundColor),
             normalTextFont.value_or(QStringLiteral("-")), italicTextFont.value_or(QStringLiteral("-")),
             boldTextFont.value_or(QStringLiteral("-")), hardBreaks ? QStringLiteral("b") : QStringLiteral("-"));
}

qreal MarkdownStyle::baseSize() {
    const int size = AppTheme::metrics().fontSize;
    return size > 0 ? size : 16;
}

QString MarkdownStyle::themeFamily() { return QApplication::font().family(); }

QColor MarkdownStyle::emphasisOf(const QColor &color) {
    // 0.65 * 255 = 165.75 rounds to alpha 166; a colour that comes with alpha 200 keeps it.
    if (color.alpha() == 255) return withAlpha(color, int(std::lround(0.65 * 255)));
    return color;
}

MarkdownStyle MarkdownStyle::resolve(const MarkdownTextStyle &in) {
    const ThemeColors &theme = AppTheme::colors();
    MarkdownStyle s;
    s.size = in.fontSize && *in.fontSize > 0 ? *in.fontSize : baseSize();
    s.hardBreaks = in.hardBreaks;
    const QString themeFont = themeFamily();
    s.family = isDefault(in.normalTextFont) ? themeFont : *in.normalTextFont;
    s.italicFamily = isDefault(in.italicTextFont) ? themeFont : *in.italicTextFont;
    s.boldFamily = isDefault(in.boldTextFont) ? themeFont : *in.boldTextFont;
    // A chosen normal font also applies to code; the monospace family serves just the default
    // case.
    s.codeFamily = isDefault(in.normalTextFont) ? MonospaceFont::family() : *in.normalTextFont;
    s.hasTextColor = in.textColor.has_value();
    const QColor onSurface = theme.onSurface.isValid() ? theme.onSurface : QColor(Qt::white);
    s.text = in.textColor.value_or(onSurface);
    // The italic colour wins over the text colour. With neither, the theme colour gets alpha 166
    // whatever alpha it had.
    if (in.italicTextColor || in.textColor)
        s.emphasis = emphasisOf(in.italicTextColor ? *in.italicTextColor : *in.textColor);
    else s.emphasis = withAlpha(onSurface, int(std::lround(0.65 * 255)));
    // Reads s.text, which must be set by now.
    s.strong = in.boldTextColor ? *in.boldTextColor : s.text;
    s.link = in.textColor ? *in.textColor : theme.primary;
    s.bullet = s.text;
    s.tableText = s.text;
    s.tableBorder = s.text;
    s.code = in.textColor ? *in.textColor : theme.onSecondaryContainer;
    s.quoteBackground = in.blockquoteBackgroundColor ? *in.blockquoteBackgroundColor : theme.secondaryContainer;
    if (in.textColor) {
        QColor r = *in.textColor;
        r.setAlphaF(0.2);
        s.rule = r;
    } else {
        s.rule = theme.outlineVariant;
    }
    return s;
}
