#pragma once
// The scrolled column of a list screen: its rows stacked top to bottom above a stretch, in a
// frameless scroll area whose content follows its width; and the three states of the screen
// (loading, empty, the list) shown one at a time.

#include <QMargins>

class QScrollArea;
class QVBoxLayout;
class QWidget;

class RowColumn {
public:
    // Which scroll bar the area fixes: the vertical one always shown, the horizontal one never,
    // or neither (both as needed).
    enum class Bar { VerticalShown, NoHorizontal, AsNeeded };
    // The scroll area over a column with these margins and spacing (below 0: the style's);
    // `list` receives the column.
    static QScrollArea *make(QWidget *parent, QVBoxLayout *&list, const QMargins &margins, int spacing = 4,
                             Bar bar = Bar::VerticalShown);
    // Takes every row (and the stretch) out of the column; the rows are deleted later.
    static void clear(QVBoxLayout *list);
    // Takes the rows above the trailing stretch out of the column, which keeps the stretch;
    // each row is hidden at once and deleted later.
    static void clearAboveStretch(QVBoxLayout *list);
    // The loading label while loading, else the empty state or the list.
    static void showState(QWidget *loading, QWidget *empty, QWidget *list, bool isLoading, bool isEmpty);
};
