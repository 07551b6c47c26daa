/*
 * Builds small dialogs from a heading, a body column and a row of buttons. make() picks the parent
 * and creates the dialog, then on() names it and lays it out. The Frame returned holds only
 * pointers, so copies of it work on the same dialog. The button row is made when first needed and
 * found again by object name, so body widgets should be added before the first button.
 */
#include "widgets/dialogs/DialogFrame.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace DialogFrame {

namespace {
const QString kButtons = QStringLiteral("DialogFrameButtons");
const QString kRow = QStringLiteral("DialogFrameButtonRow");

// Finds the box among the dialog's direct children or makes it, so repeated calls share one row
// without the Frame having to remember it.
QDialogButtonBox *buttonBox(const Frame &frame) {
    if (auto *box = frame.dialog->findChild<QDialogButtonBox *>(kButtons, Qt::FindDirectChildrenOnly)) return box;
    auto *row = new QHBoxLayout;
    row->setObjectName(kRow);
    auto *box = new QDialogButtonBox(frame.dialog);
    box->setObjectName(kButtons);
    row->addWidget(box);
    frame.column->addLayout(row);
    return box;
}
} // namespace

QLabel *heading(const QString &text, QWidget *parent, int pt, int weight) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // 700 becomes "bold" and 400 "normal"; another weight is written as its number, so 600 gives
    // "font-weight: 600".
    const QString weightText = weight == 700   ? QStringLiteral("bold")
                               : weight == 400 ? QStringLiteral("normal")
                                               : QString::number(weight);
    label->setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: %2;").arg(pt).arg(weightText));
    return label;
}

Frame on(QDialog *dialog, const Options &options) {
    Frame out;
    out.dialog = dialog;
    dialog->setObjectName(options.name);
    dialog->setWindowTitle(options.title);
    // This installs the column as the dialog's layout, so the dialog must not have one yet.
    out.column = new QVBoxLayout(dialog);
    if (options.heading) {
        out.heading = heading(options.title, dialog, options.headingPt, options.headingWeight);
        out.column->addWidget(out.heading);
    }
    return out;
}

Frame make(QWidget *opener, const Options &options) {
    // A null opener stays null on both paths and gives a dialog without a parent.
    QWidget *parent = opener && !options.onOpener ? opener->window() : opener;
    return on(new QDialog(parent), options);
}

Frame make(QWidget *opener, const QString &name, const QString &title, int headingPt) {
    return make(opener, Options{.name = name, .title = title, .headingPt = headingPt});
}

QLabel *Frame::addText(const QString &text, const QString &name) const {
    auto *label = new QLabel(text, dialog);
    if (!name.isEmpty()) label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

QPushButton *Frame::addButton(const QString &name, const QString &text, int result) const {
    // The result picks the role, and the role picks the place in the row. For example, 1 and -1
    // accept, 0 rejects, -3 is set apart, while -2 and a caller's code such as 10 become plain
    // actions.
    const bool accepting = result == QDialog::Accepted || result == kChecked;
    const QDialogButtonBox::ButtonRole role = accepting                     ? QDialogButtonBox::AcceptRole
                                              : result == QDialog::Rejected ? QDialogButtonBox::RejectRole
                                              : result == kApart            ? QDialogButtonBox::ResetRole
                                                                            : QDialogButtonBox::ActionRole;
    QPushButton *button = buttonBox(*this)->addButton(text, role);
    button->setObjectName(name);
    // The cancelling button keeps the push button's habit (Enter presses it while it has the
    // focus); the other buttons never stand in for the default one.
    if (accepting) button->setDefault(true);
    else if (result != QDialog::Rejected) button->setAutoDefault(false);
    if (result != kChecked && result != kStays && result != kApart) {
        // accept() and reject() themselves, so a dialog class that overrides them is heard.
        QDialog *d = dialog;
        // The lambda copies the dialog pointer and the code rather than using the Frame, which may
        // be gone by the time of the click.
        QObject::connect(button, &QPushButton::clicked, d, [d, result] {
            if (result == QDialog::Accepted) d->accept();
            else if (result == QDialog::Rejected) d->reject();
            else d->done(result);
        });
    }
    return button;
}

QHBoxLayout *Frame::buttonRow() const {
    // Called only for its effect: it makes the row if there is none, so the search below finds
    // one.
    buttonBox(*this);
    return column->findChild<QHBoxLayout *>(kRow, Qt::FindDirectChildrenOnly);
}

} // namespace DialogFrame
