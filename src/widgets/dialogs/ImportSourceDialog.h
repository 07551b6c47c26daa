#pragma once
// The question "where from?" before an import: a modal dialog with one button a source (a
// file, the clipboard, a link) and an optional Cancel. The caller reads the source itself.
//
// Object names: the dialog `name`, the buttons "ImportFromFile", "ImportFromClipboard",
// "ImportFromLink" and "ImportCancel".

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

class ImportSourceDialog {
public:
    enum class Source { None, File, Clipboard, Link };
    struct Options {
        QString name;
        QString title;
        bool file = true;
        bool clipboard = true;
        bool link = false;
        bool cancel = true;
        // The file button's Material icon.
        QString fileIcon = QStringLiteral("upload");
        // Texts that differ from "Import from File" / "Import from Clipboard" / "Import from Link".
        QString fileText;
        QString clipboardText;
        QString linkText;
    };
    // The chosen source; None for Cancel, Esc or the window closed.
    static QCoro::Task<Source> ask(QWidget *parent, Options options);
};
