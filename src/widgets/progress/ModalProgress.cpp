/*
 * Shows a frameless dialog with one spinner: open() creates it, and finish() hides it at once but
 * deletes it later from the event loop, so the owner must drop its pointer after that call.
 */
#include "widgets/progress/ModalProgress.h"

#include "widgets/progress/Spinner.h"

#include <QVBoxLayout>

ModalProgress::ModalProgress(QWidget *parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("ModalProgress"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->addWidget(new Spinner(40, 4, palette().color(QPalette::Highlight), this), 0, Qt::AlignCenter);
}

ModalProgress *ModalProgress::open(QWidget *context) {
    auto *progress = new ModalProgress(context ? context->window() : nullptr);
    progress->setWindowModality(Qt::WindowModal);
    progress->show();
    return progress;
}

void ModalProgress::finish() {
    // A repeated call before the deletion runs does nothing.
    if (m_finishing) return;
    m_finishing = true;
    hide();
    deleteLater();
}
