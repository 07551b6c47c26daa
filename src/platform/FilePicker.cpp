/*
 * Answers file questions through two replaceable layers. replace() swaps the whole picker, while
 * setSystemDialogs() only fills the holder from which the default picker takes the dialogs it
 * forwards to.
 */
#include "platform/FilePicker.h"

#include "platform/Replaceable.h"

#include <QDebug>

namespace {
// The function-local static is built on first use, so the holder is ready whichever caller comes
// first.
std::unique_ptr<FilePicker> &systemDialogs() {
    static std::unique_ptr<FilePicker> dialogs;
    return dialogs;
}

// The system implementation: the dialogs the application put in, else every question counts as
// cancelled (this layer does not link widgets).
class SystemDialogs : public FilePicker {
public:
    QStringList openFiles(QWidget *parent, const QString &title, const QString &filter, bool multiple) override {
        if (FilePicker *dialogs = installed()) return dialogs->openFiles(parent, title, filter, multiple);
        return {};
    }
    QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &filter) override {
        if (FilePicker *dialogs = installed()) return dialogs->saveFile(parent, title, suggestedName, filter);
        return {};
    }
    QString pickFolder(QWidget *parent, const QString &title) override {
        if (FilePicker *dialogs = installed()) return dialogs->pickFolder(parent, title);
        return {};
    }

private:
    // Looked up again for each question, so dialogs put in later take effect at once. The holder
    // keeps ownership of the returned pointer.
    static FilePicker *installed() {
        FilePicker *dialogs = systemDialogs().get();
        if (!dialogs) qWarning().noquote() << "FilePicker - no file dialogs put in; taken as cancelled";
        return dialogs;
    }
};
using Slot = Replaceable<FilePicker, SystemDialogs>;
} // namespace

FilePicker &FilePicker::instance() { return Slot::get(); }
void FilePicker::replace(std::unique_ptr<FilePicker> picker) { Slot::replace(std::move(picker)); }
// Destroys the dialogs held before, so it must not run while one of them is still answering;
// nullptr brings back the cancelled answers.
void FilePicker::setSystemDialogs(std::unique_ptr<FilePicker> dialogs) { systemDialogs() = std::move(dialogs); }
