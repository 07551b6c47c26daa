/*
 * Answers the FilePicker calls with the static dialogs of QFileDialog, which block until the user
 * is done.
 */
#include "widgets/dialogs/SystemFilePicker.h"

#include <QFileDialog>

QStringList SystemFilePicker::openFiles(QWidget *parent, const QString &title, const QString &filter, bool multiple) {
    if (multiple) return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    const QString one = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    // A cancelled dialog returns an empty string; it becomes an empty list, so callers see the
    // same result as for a cancelled multiple choice.
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QString SystemFilePicker::saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                                   const QString &filter) {
    return QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
}

QString SystemFilePicker::pickFolder(QWidget *parent, const QString &title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

void SystemFilePicker::install() { FilePicker::setSystemDialogs(std::make_unique<SystemFilePicker>()); }
