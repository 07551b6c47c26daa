#pragma once
// The start of a small modal dialog: a dialog on the opener's window with its object name and
// window title, a column, and the title again as a bold plain-text heading at the top. The
// caller adds the rest to the column.

#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace DialogFrame {

struct Frame {
    QDialog *dialog = nullptr;
    QVBoxLayout *column = nullptr;
    QLabel *heading = nullptr;
};

Frame make(QWidget *parent, const QString &name, const QString &title, int headingPt = 14);

} // namespace DialogFrame
