#include "platform/FilePicker.h"

#include "platform/Replaceable.h"

#include <QFileDialog>

namespace {
class SystemFilePicker : public FilePicker {
public:
    QStringList openFiles(QWidget *parent, const QString &title, const QString &filter, bool multiple) override {
        if (multiple) return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
        const QString one = QFileDialog::getOpenFileName(parent, title, QString(), filter);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    QString saveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &filter) override {
        return QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
    }
    QString pickFolder(QWidget *parent, const QString &title) override {
        return QFileDialog::getExistingDirectory(parent, title);
    }
};
using Slot = Replaceable<FilePicker, SystemFilePicker>;
} // namespace

FilePicker &FilePicker::instance() { return Slot::get(); }
void FilePicker::replace(std::unique_ptr<FilePicker> picker) { Slot::replace(std::move(picker)); }
