#include "widgets/dialogs/DialogFrame.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace DialogFrame {

Frame make(QWidget *parent, const QString &name, const QString &title, int headingPt) {
    Frame out;
    out.dialog = new QDialog(parent ? parent->window() : nullptr);
    out.dialog->setObjectName(name);
    out.dialog->setWindowTitle(title);
    out.column = new QVBoxLayout(out.dialog);
    out.heading = new QLabel(title, out.dialog);
    out.heading->setTextFormat(Qt::PlainText);
    out.heading->setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: bold;").arg(headingPt));
    out.column->addWidget(out.heading);
    return out;
}

} // namespace DialogFrame
