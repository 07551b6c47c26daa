#pragma once
// The look of message text: what a caller gives (size, colours, fonts; each optional) and the
// resolved values that the document builder uses.

#include <QColor>
#include <QString>
#include <optional>

struct MarkdownTextStyle {
    std::optional<qreal> fontSize;
    std::optional<QColor> textColor;
    std::optional<QColor> italicTextColor;
    std::optional<QColor> boldTextColor;
    std::optional<QColor> blockquoteBackgroundColor;
    std::optional<QString> normalTextFont; // a family, or "Default" for the theme's
    std::optional<QString> italicTextFont;
    std::optional<QString> boldTextFont;
    // A single line break of the text stays a line break (a user's own message, kept as typed)
    // instead of joining the lines of its paragraph.
    bool hardBreaks = false;

    QString key() const;
};

struct MarkdownStyle {
    qreal size = 14; // S, pixels
    QString family;  // F
    QString italicFamily;
    QString boldFamily;
    QString codeFamily;
    QColor text; // ordinary text (T, else the theme's on-surface)
    bool hasTextColor = false;
    QColor emphasis;
    QColor strong;
    QColor link;
    QColor bullet;
    QColor tableText;
    QColor tableBorder;
    QColor code;
    QColor quoteBackground; // block quotes and code blocks
    QColor rule;
    bool hardBreaks = false; // a soft line break is drawn as a line break

    static constexpr qreal kHeadingScale[6] = {1.5, 1.3, 1.2, 1.1, 1.0, 1.0};
    static constexpr qreal kCodeScale = 0.8;
    static constexpr qreal kTableBorder = 0.8;

    // The base size when none is given: the theme's body text size.
    static qreal baseSize();
    // The theme's font family.
    static QString themeFamily();
    static MarkdownStyle resolve(const MarkdownTextStyle &input);
    // A colour at 65 % unless it is already translucent.
    static QColor emphasisOf(const QColor &color);
};
