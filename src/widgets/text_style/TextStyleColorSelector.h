#pragma once
// The collapsible panel of five message colours: normal, italic and bold text, blockquote
// background and nickname background. Closed, its header shows swatches of the normal
// colour, of the italic and bold colours while they are custom, and of the blockquote
// background; open, one row per colour whose swatch opens the colour dialog. It stores
// nothing: a confirmed colour reaches the row's callback with true, the dialog's Reset the
// row's default with false. The owner passes new values in with setOptions.

#include "widgets/text_style/TextStyleFold.h"

#include <QColor>
#include <QWidget>
#include <functional>

class QLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

class TextStyleColorSelector : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QColor &, bool custom)>;
    struct Colour {
        QColor value;
        QColor defaultValue;
        ChangeFn onChanged;
    };
    struct Options {
        QString title;
        Colour normal, italic, bold, blockquote, nickname;
        bool customItalic = false;
        bool customBold = false;
    };
    // The rows, in order.
    enum Row { Normal, Italic, Bold, Blockquote, Nickname };

    explicit TextStyleColorSelector(Options options, QWidget *parent = nullptr);
    void setOptions(Options options);

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    // The swatches of the closed header, in order.
    QList<QColor> headerSwatches() const;
    // Opens the colour dialog of a row (as tapping its swatch does).
    void pickColour(Row row);

private:
    void rebuild();
    const Colour &colour(Row row) const;

    Options m_options;
    bool m_open = false;
    TextStyleFold m_fold;
    QList<QColor> m_headerColours;
};
