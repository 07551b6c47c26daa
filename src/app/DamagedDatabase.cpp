/*
 * Puts a damaged database before the user at start-up and carries out the choice. The coroutine
 * shows the question, waits for the answer and, on a yes, has DbHealth rename the file; it yields
 * true only once that rename has succeeded. Quitting yields false at once, while a failed rename
 * first shows a second dialog and then yields false. The remaining functions build texts for
 * toasts and touch no file.
 */
#include "app/DamagedDatabase.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/database/DbHealth.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace DamagedDatabase {

namespace {

// A dialog's width for a paragraph of text, whatever the length of the path it names.
constexpr int kDialogWidth = 520;

// The path as shown: it may break after each separator, so that a long one wraps.
QString breakablePath(const QString &path) {
    QString shown = QDir::toNativeSeparators(path);
    // Adds a zero-width space after each separator, so "/a/b" gains two invisible characters. The
    // result is for display only: as a file name it would no longer match.
    shown.replace(QDir::separator(), QString(QDir::separator()) + QChar(0x200B));
    return shown;
}

} // namespace

QDialog *makeDialog(QWidget *parent, const QString &path, const QStringList &missingTables) {
    const DialogFrame::Frame frame = DialogFrame::make(
        parent, {.name = kDialogName, .title = L("数据库已损坏", "The database is damaged"), .headingPt = 16});
    frame.heading->setObjectName(kDialogName + QStringLiteral("Title"));
    // An empty list means damage; otherwise the names are joined into %1, and arg() applies to
    // that second text alone.
    frame.addText(missingTables.isEmpty()
                      ? L("聊天数据库无法读取：文件已损坏。", "The chat database cannot be read: the file is damaged.")
                      : L("聊天数据库不完整：缺少存放数据的表（%1）。",
                          "The chat database is incomplete: it lacks tables that hold its data (%1).")
                            .arg(missingTables.join(L("、", ", "))),
                  kDialogName + QStringLiteral("Text"));
    frame.addText(breakablePath(path), kDialogName + QStringLiteral("Path"));
    frame.addText(L("可以把它留在一旁（在原处改名并加上时间，不会删除），用一个空的数据库启动，之后可以从备份恢复；"
                    "也可以退出，不做任何更改。",
                    "You can keep it aside (renamed beside itself with the time, never deleted) and start with an "
                    "empty database, from which a backup can be restored; or quit, changing nothing."),
                  kDialogName + QStringLiteral("Choices"));
    frame.addButton(kDialogName + QStringLiteral("No"), L("退出", "Quit"), QDialog::Rejected);
    frame.addButton(kDialogName + QStringLiteral("Yes"), L("留在一旁并启动", "Keep it aside and start"));
    frame.dialog->setFixedWidth(kDialogWidth);
    // At a fixed width the dialog is as tall as its texts wrap there (its own size hint guesses
    // another width, too short where the fonts are taller, as in a Chinese locale).
    frame.dialog->ensurePolished();
    // Relies on the width and the polished fonts set just before. As a minimum, it still lets the
    // dialog grow taller.
    frame.dialog->setMinimumHeight(frame.column->totalHeightForWidth(kDialogWidth));
    return frame.dialog;
}

// The path and finding are held by value because the coroutine suspends while a dialog is open.
// The caller must keep keptAt valid until the task ends.
QCoro::Task<bool> resolve(QWidget *parent, QString path, DbHealth::Finding finding, QString *keptAt) {
    qWarning().noquote() << "Start-up - the database" << path << "is damaged:" << finding.detail;
    // The parent may be destroyed while the question is open; the later note then gets a null
    // parent instead of a dangling one.
    QPointer<QWidget> guard(parent);
    // Any result but Accepted counts as quitting, so nothing is renamed without a yes.
    const bool keep = co_await DialogAwait::show(makeDialog(parent, path, finding.missingTables)) == QDialog::Accepted;
    if (!keep) {
        qWarning() << "Start-up - quitting, the damaged database left as it is";
        co_return false;
    }
    try {
        const QString target = DbHealth::keepAside(path, Clock::now());
        qWarning().noquote() << "Start-up - the damaged database was kept as" << target;
        // Written only after a successful rename, so a caller's empty string still means that
        // nothing was kept.
        if (keptAt) *keptAt = target;
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Start-up - keeping the damaged database aside failed:" << e.what();
    }
    // Reached only when the rename threw. The note waits until after the handler because C++
    // forbids co_await inside a catch block.
    const DialogFrame::Frame note = DialogFrame::make(guard.data(), kNotKeptName,
                                                      L("无法保存损坏的数据库", "The damaged database was not kept"));
    note.addText(L("无法在原处给损坏的数据库改名（文件夹可能无法写入）。Kovra 将退出，没有做任何更改。\n%1",
                   "The damaged database could not be renamed where it is (the folder may not be writable). "
                   "Kovra ends; nothing was changed.\n%1")
                     .arg(QDir::toNativeSeparators(path)),
                 kNotKeptName + QStringLiteral("Text"));
    note.addButton(kNotKeptName + QStringLiteral("Ok"), L("退出", "Quit"));
    co_await DialogAwait::show(note.dialog);
    co_return false;
}

QString keptText(const QString &keptAt) {
    return L("损坏的数据库已保存为 %1。可以在“备份与恢复”中恢复备份。",
             "The damaged database was kept as %1. A backup can be restored in Backup & Restore.")
        .arg(QDir::toNativeSeparators(keptAt));
}

// Shows the path without the dialog's invisible break characters.
QString foundLaterText(const QString &path) {
    return L("数据库检查发现聊天数据库已损坏：%1\n下次启动时可以把它留在一旁，用空的数据库启动，再从备份恢复。",
             "The database check found the chat database damaged: %1\nAt the next start you can keep it aside and "
             "start with an empty database, then restore a backup.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace DamagedDatabase
