#pragma once
// The one shape of a small modal dialog: a dialog with its object name and window title, a
// column, the title again as a plain-text heading, the body the caller adds to the column, and
// a row of named buttons at its end in the platform's order. The accepting button is the
// default one (Enter presses it unless the cancelling button has the focus), Esc and the
// cancelling button reject. It is awaited through DialogAwait::show (so a test answers
// it by name with DialogAwait::setNextAnswer), or opened without waiting by DialogAwait::open.
//
//     DialogFrame::Frame f = DialogFrame::make(this, QStringLiteral("MyDialog"), L("标题", "Title"));
//     f.addText(L("正文", "Body"), QStringLiteral("MyDialogText"));
//     f.addButton(QStringLiteral("MyDialogNo"), L("取消", "Cancel"), QDialog::Rejected);
//     f.addButton(QStringLiteral("MyDialogYes"), L("确定", "Confirm"));
//     if (co_await DialogAwait::show(f.dialog) == QDialog::Accepted) ...
//
// A dialog class of its own (one that keeps state) builds the same on itself with on().

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace DialogFrame {

struct Options {
    QString name;
    QString title;
    // The heading's size in points and its weight (CSS: 400 plain, 600 semi-bold, 700 bold).
    int headingPt = 14;
    int headingWeight = 700;
    // False: the title shows only as the window's (a progress note, a window that holds a page).
    bool heading = true;
    // The dialog's parent: by default the opener's window, so it outlives the opener; with this,
    // the opener itself, so that the dialog goes (unanswered) with it.
    bool onOpener = false;
};

// Results of addButton beyond QDialog::Accepted, QDialog::Rejected and the caller's own codes
// (2 and up, which end the dialog with done(code)):
// the accepting default button whose click the caller handles (a check before accept());
inline constexpr int kChecked = -1;
// a button whose click the caller handles, the dialog staying open (copy, share);
// the same set apart at the start of the row, where the platform puts a reset (reset, manage).
inline constexpr int kStays = -2;
inline constexpr int kApart = -3;

struct Frame {
    QDialog *dialog = nullptr;
    QVBoxLayout *column = nullptr;
    QLabel *heading = nullptr; // none without a heading

    // A plain-text, word-wrapped line of the body, named when `name` is given.
    QLabel *addText(const QString &text, const QString &name = {}) const;
    // A button of the row at the end of the column; the first one makes the row, so the body
    // comes first. Accepted and kChecked make the default button; Rejected presses on Enter
    // only while focused; the others are never pressed by Enter unless the caller makes one
    // the default. Accepted, Rejected and a code of 2 and up end the dialog with that result.
    QPushButton *addButton(const QString &name, const QString &text, int result = QDialog::Accepted) const;
    // The row that holds the buttons (made on first use), for a control that is no push button
    // before them.
    QHBoxLayout *buttonRow() const;
};

Frame make(QWidget *opener, const Options &options);
Frame make(QWidget *opener, const QString &name, const QString &title, int headingPt = 14);
// The frame on a dialog made elsewhere (a subclass); options.onOpener does not apply.
Frame on(QDialog *dialog, const Options &options);
// A heading like the frame's, for a dialog that changes its heading or places it in a row.
QLabel *heading(const QString &text, QWidget *parent, int pt = 14, int weight = 700);

} // namespace DialogFrame
