#pragma once
// The collapsible panel of three message fonts: normal, italic and bold text. Closed, its
// header shows "Aa" in the normal font and, while they are custom, in the italic and the
// bold font; open, one row per font whose box opens the font picker. It stores nothing: a
// chosen font F reaches the row's callback with (F, F is not "Default"), a reset with
// ("Default", false). The owner passes new values in with setOptions.

#include "widgets/text_style/TextStyleFold.h"

#include <QFont>
#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

class TextStyleFontSelector : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QString &, bool custom)>;
    struct Font {
        QString value = QStringLiteral("Default");
        QString defaultValue = QStringLiteral("Default");
        ChangeFn onChanged;
    };
    struct Options {
        QString title;
        Font normal, italic, bold;
        bool customItalic = false;
        bool customBold = false;
    };
    enum Row { Normal, Italic, Bold };

    explicit TextStyleFontSelector(Options options, QWidget *parent = nullptr);
    void setOptions(Options options);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    QStringList availableFonts() const { return m_availableFonts; }
    QStringList customFonts() const { return m_customFonts; }
    bool isLoadingFonts() const { return m_isLoadingFonts; }
    // The "Aa" samples of the closed header, by font value.
    QStringList headerSamples() const { return m_headerSamples; }
    // Opens the picker of a row (as tapping its box does).
    void pickFont(Row row);
    void loadCustomFonts();

    // The 15 names used when the system list cannot be read.
    static QStringList fallbackFonts();
    // Replaces the system font list (a test's failing or fixed list); empty restores it.
    static void setSystemFontListForTests(std::function<QStringList()> list);

private:
    void loadSystemFonts();
    void rebuild();
    const Font &font(Row row) const;

    Options m_options;
    bool m_open = false;
    QStringList m_availableFonts;
    QStringList m_customFonts;
    bool m_isLoadingFonts = false;
    QStringList m_headerSamples;
    TextStyleFold m_fold;
};
