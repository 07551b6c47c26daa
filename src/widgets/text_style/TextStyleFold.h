#pragma once
// The fold-out frame of a text-style selector: a header button (its title, the previews of
// the closed state and a chevron) over a body of rows that shows only while open.

#include <QString>
#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

struct TextStyleFold {
    QToolButton *header = nullptr;
    QLabel *title = nullptr;
    QHBoxLayout *previews = nullptr;
    QToolButton *arrow = nullptr;
    QWidget *body = nullptr;
    QVBoxLayout *rows = nullptr;

    // Builds the frame into `owner`, which gets a column without margins; the header and the
    // body are named `<name>Header` and `<name>Body`; a click on the header calls `toggle`.
    static TextStyleFold build(QWidget *owner, const QString &name, std::function<void()> toggle);
    // Shows the title and the chevron of the state, empties the previews and the rows, and
    // shows the body only while open.
    void reset(const QString &titleText, bool open) const;
};
