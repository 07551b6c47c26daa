#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

// File open and save dialogs; tests replace them with answers given in advance.
// An empty result means the user cancelled.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // filters: e.g. "Images (*.png *.jpg)"
    virtual QStringList openFiles(QWidget *parent, const QString &title, const QString &filter, bool multiple) = 0;
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                             const QString &filter) = 0;
    virtual QString pickFolder(QWidget *parent, const QString &title) = 0;

    static FilePicker &instance();
    static void replace(std::unique_ptr<FilePicker> picker);
    // The desktop's dialogs, which are widgets: the application puts them in at start-up
    // (SystemFilePicker::install). Without them every question counts as cancelled.
    static void setSystemDialogs(std::unique_ptr<FilePicker> dialogs);
};
