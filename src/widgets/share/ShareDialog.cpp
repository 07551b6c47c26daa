/*
 * Shows a dialog with a button for each thing that can be done with the given files or text, and
 * turns its outcome into a ShareResult. The backend checks the file paths, then run() opens the
 * dialog and suspends until it finishes. An action sets m_done before accept(), since accept()
 * emits the signal that run() waits for. A failed save throws instead, and the dialog shows the
 * message and stays open for another try.
 */
#include "widgets/share/ShareDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "platform/FilePicker.h"
#include "platform/FileReveal.h"
#include "widgets/window/WindowManagerService.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

namespace {
// Copies a file over whatever is at the destination (the save dialog asked already).
bool copyOver(const QString &from, const QString &to) {
    // Saving a file onto itself counts as done; without this check the next step would remove the
    // source before it is copied.
    if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) return true;
    // QFile::copy does not overwrite, so an existing target has to go first.
    if (QFile::exists(to) && !QFile::remove(to)) return false;
    return QFile::copy(from, to);
}
} // namespace

ShareDialog::ShareDialog(QString subject, QStringList files, QString text, QWidget *parent)
    : QDialog(parent), m_files(std::move(files)), m_text(std::move(text)) {
    setObjectName(QStringLiteral("ShareDialog"));
    setWindowTitle(subject.isEmpty() ? L("分享", "Share") : subject);
    auto *column = new QVBoxLayout(this);
    // Made before the buttons because the save handler captures it, but added to the column after
    // them, so the message appears below the actions.
    auto *error = new QLabel(this);
    error->setObjectName(QStringLiteral("ShareError"));
    error->setWordWrap(true);
    error->hide();
    auto add = [this, column](const QString &name, const QString &label) {
        auto *button = new QPushButton(label, this);
        button->setObjectName(name);
        column->addWidget(button);
        return button;
    };
    if (!m_files.isEmpty()) {
        connect(add(QStringLiteral("ShareShowInFolder"), L("在文件夹中显示", "Show in folder")), &QPushButton::clicked,
                this, &ShareDialog::showInFolder);
        connect(add(QStringLiteral("ShareSaveAs"), L("另存为…", "Save as…")), &QPushButton::clicked, this, [this, error] {
            // Caught inside the slot, since Qt does not support exceptions passing through its
            // signal delivery.
            try {
                saveAs();
            } catch (const std::exception &e) {
                error->setText(QString::fromUtf8(e.what()));
                error->show();
            }
        });
    }
    if (!m_text.isEmpty()) {
        connect(add(QStringLiteral("ShareCopy"), L("复制到剪贴板", "Copy to clipboard")), &QPushButton::clicked, this,
                &ShareDialog::copyText);
    }
    column->addWidget(error);
    auto *cancel = add(QStringLiteral("ShareCancel"), L("取消", "Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(280);
}

void ShareDialog::showInFolder() {
    // The dialog closes without waiting for the file manager. The list is not empty here, as the
    // button exists only when there are files; with several, the first one is shown.
    fireAndForget(FileReveal::instance().reveal(m_files.first()));
    m_done = true;
    accept();
}

void ShareDialog::saveAs() {
    if (m_files.size() == 1) {
        const QString target = FilePicker::instance().saveFile(this, L("另存为…", "Save as…"),
                                                               QFileInfo(m_files.first()).fileName(), QString());
        // An empty path leaves the dialog open and m_done unset, so another action can still be
        // chosen.
        if (target.isEmpty()) return;
        if (!copyOver(m_files.first(), target)) {
            throw std::runtime_error(QStringLiteral("Cannot write %1").arg(target).toStdString());
        }
    } else {
        const QString folder = FilePicker::instance().pickFolder(this, L("另存为…", "Save as…"));
        if (folder.isEmpty()) return;
        // Stops at the first failure: if the second of three files cannot be written, the first
        // stays copied and the third is not tried. A retry into the same folder replaces the first
        // again.
        for (const QString &file : m_files) {
            const QString target = QDir(folder).filePath(QFileInfo(file).fileName());
            if (!copyOver(file, target)) {
                throw std::runtime_error(QStringLiteral("Cannot write %1").arg(target).toStdString());
            }
        }
    }
    m_done = true;
    accept();
}

void ShareDialog::copyText() {
    Clipboard::instance().setText(m_text);
    m_done = true;
    accept();
}

QCoro::Task<ShareResult> DialogShareBackend::shareFiles(QList<Item> items, QString subject, QString text) {
    QStringList files;
    for (const auto &item : items) {
        // One path that is not a file fails the whole share before a dialog appears; the exception
        // reaches the caller when it awaits the task.
        if (!QFileInfo(item.path).isFile()) {
            throw std::runtime_error(QStringLiteral("File not found: %1").arg(item.path).toStdString());
        }
        files << item.path;
    }
    co_return co_await run(subject, files, text);
}

QCoro::Task<ShareResult> DialogShareBackend::shareText(QString text, QString subject) {
    co_return co_await run(subject, {}, text);
}

QCoro::Task<ShareResult> DialogShareBackend::run(QString subject, QStringList files, QString text) {
    if (files.isEmpty() && text.isEmpty()) co_return ShareResult{ShareResultStatus::unavailable};
    // Without a parent, so only this task ends the dialog's life and the await always resumes.
    auto dialog = std::make_unique<ShareDialog>(subject, files, text);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (QWidget *window = WindowManagerService::window()) {
        // Gives the dialog its real size first, as its centre is used to place it over the window.
        dialog->adjustSize();
        dialog->move(window->geometry().center() - dialog->rect().center());
    }
    dialog->open();
    // open() returns at once and the dialog finishes on a later event, so the wait begins in time
    // to catch the signal.
    co_await qCoro(dialog.get(), &QDialog::finished);
    const bool done = dialog->actionDone();
    // The coroutine may resume while the dialog is still emitting finished, so the dialog is
    // deleted from the event loop and not here. Until this point the unique_ptr frees it on any
    // early exit.
    dialog.release()->deleteLater();
    co_return ShareResult{done ? ShareResultStatus::success : ShareResultStatus::dismissed};
}
