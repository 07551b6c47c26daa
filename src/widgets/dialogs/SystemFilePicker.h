#pragma once
// The desktop's file open and save dialogs (QFileDialog), which the application puts behind
// FilePicker at start-up.

#include "platform/FilePicker.h"

class SystemFilePicker : public FilePicker {
public:
    QStringList openFiles(QWidget *parent, const QString &title, const QString &filter, bool multiple) override;
    QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &filter) override;
    QString pickFolder(QWidget *parent, const QString &title) override;

    // Makes these the system dialogs of FilePicker (FilePicker::setSystemDialogs).
    static void install();
};
