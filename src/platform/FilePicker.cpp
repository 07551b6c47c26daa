#include "platform/FilePicker.h"

#include "platform/Replaceable.h"

#include <QDebug>

namespace {
// Until the application puts the desktop's dialogs in (SystemFilePicker, at start-up): every
// question counts as cancelled. The dialogs are widgets, which this layer does not link.
class NoFilePicker : public FilePicker {
public:
    QStringList openFiles(QWidget *, const QString &, const QString &, bool) override {
        warn();
        return {};
    }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override {
        warn();
        return {};
    }
    QString pickFolder(QWidget *, const QString &) override {
        warn();
        return {};
    }

private:
    static void warn() { qWarning().noquote() << "FilePicker - no file dialogs installed; taken as cancelled"; }
};
using Slot = Replaceable<FilePicker, NoFilePicker>;
} // namespace

FilePicker &FilePicker::instance() { return Slot::get(); }
void FilePicker::replace(std::unique_ptr<FilePicker> picker) { Slot::replace(std::move(picker)); }
