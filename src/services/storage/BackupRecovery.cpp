/*
 * Deals at application start with a restore that was cut off: it finishes or clears the files step
 * and words a notice for the user. atStart drives this from the journal that BackupRestore writes
 * on entering each step; the recorded step, parts and targets decide both what happens on disk and
 * what the notice says. A journal that cannot be used ends in a set-aside notice before any target
 * is touched. The notice functions only build text.
 */
#include "services/storage/BackupRecovery.h"

#include "l10n/L.h"
#include "platform/DataRoot.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRestore.h"

#include <QDebug>

namespace {

using namespace RestoreJournal;

// An unknown part is text from the journal, so it is shown as it stands, cut to 40 characters.
QString partName(const QString &part) {
    if (part == QLatin1String(kDatabase)) return L("数据库", "the database");
    if (part == QLatin1String(kFiles)) return L("文件", "the files");
    if (part == QLatin1String(kEventBooks)) return L("事件书", "the event books");
    if (part == QLatin1String(kPreferences)) return L("设置", "the settings");
    return part.left(40);
}

// An empty result marks a step unknown here; interruptedNotice tests for it and then claims
// nothing about what was restored.
QString doing(const QString &step) {
    if (step == QLatin1String(kDatabase)) return L("合并数据库", "merging the database");
    if (step == QLatin1String(kFiles)) return L("写入文件", "writing the files");
    if (step == QLatin1String(kFilesCommit)) return L("放置文件", "putting the files in place");
    if (step == QLatin1String(kEventBooks)) return L("恢复事件书", "restoring the event books");
    if (step == QLatin1String(kPreferences)) return L("恢复设置", "restoring the settings");
    return QString();
}

QString joined(const QStringList &texts) {
    if (texts.isEmpty()) return L("无", "nothing");
    return texts.join(L("、", ", "));
}

// The notice for a journal set aside, `what` saying what is wrong with it.
QString journalAsideNotice(const QString &keptAs, const QString &what) {
    return L("上次恢复无法完成，也无法撤销：它的记录（restore_journal.json）%2，因此本次启动没有改动任何文件。"
             "该记录已保留为 %1。再次恢复同一备份即可完成。",
             "The last restore could not be finished or undone: its record (restore_journal.json) %2, so this "
             "start changed no file. The record was kept as %1. Restoring the same backup again completes it.")
        .arg(keptAs.isEmpty() ? QStringLiteral("restore_journal.json") : keptAs, what);
}

} // namespace

namespace BackupRecovery {

QString interruptedNotice(const State &state, bool filesFinished) {
    const QString again = L("再次恢复同一备份即可完成。", "Restoring the same backup again completes it.");
    // The journal lists the files once, as kFiles, though they run as two steps; without this
    // mapping a stop in the commit step would not be found among the parts.
    const QString partOfStep = state.step == QLatin1String(kFilesCommit) ? QString::fromLatin1(kFiles) : state.step;
    // Parts are listed in the order they are written, so this position splits them: for database,
    // files, preferences and the step kFiles, at is 1, the database counts as restored and the
    // settings as not reached.
    const qsizetype at = state.parts.indexOf(partOfStep);
    if (doing(state.step).isEmpty() || at < 0)
        return L("上次恢复没有完成，无法得知它已恢复了哪些内容。",
                 "The last restore did not finish; what it restored is unknown. ") +
               again;
    QStringList restored, notRestored;
    for (qsizetype i = 0; i < state.parts.size(); ++i) {
        const QString &part = state.parts[i];
        if (i < at) {
            restored << partName(part);
        } else if (i == at && part == QLatin1String(kDatabase)) {
            restored << L("停止前已合并的聊天（每个都完整）", "the chats merged before it stopped (each one whole)");
            notRestored << L("数据库的其余部分", "the rest of the database");
        } else if (i == at && filesFinished) {
            restored << L("文件（本次启动时放置完成）", "the files (put in place at this start)");
        } else if (i == at && (part != QLatin1String(kFiles) || state.step == QLatin1String(kFilesCommit))) {
            // A stop in kFiles left only part files beside the targets, so it falls to the plain
            // case below; a stop during the renames, the event books or the settings may have
            // changed some of them.
            notRestored << partName(part) + L("（可能部分已恢复）", " (perhaps in part)");
        } else {
            notRestored << partName(part);
        }
    }
    const QString started = state.started.left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
    // One arg call fills all five markers together, so a "%1" inside the archive's name is not
    // replaced in turn.
    return L("上次恢复没有完成：应用在%1时停止（备份 %2，开始于 %3）。\n已恢复：%4。\n未恢复：%5。\n",
             "The last restore did not finish: the app stopped while %1 (backup %2, started %3).\nRestored: %4.\n"
             "Not restored: %5.\n")
               .arg(doing(state.step), state.archive.left(200), started, joined(restored), joined(notRestored)) +
           (notRestored.isEmpty() ? QString() : again);
}

QString damagedJournalNotice(const QString &keptAs) {
    return journalAsideNotice(keptAs, L("指向数据文件夹之外或不属于恢复的文件", "names files outside the data folder or "
                                                                                "not of a restore"));
}

QString unreadableJournalNotice(const QString &keptAs, Fault fault) {
    QString what;
    switch (fault) {
    case Fault::TooLarge:
        what = L("太大，不是恢复的记录（最大为 %1）", "is too large to be a restore's record (%1 at most)")
                   .arg(BackupArchive::sizeText(kMaxBytes));
        break;
    case Fault::CannotOpen: what = L("无法打开", "cannot be opened"); break;
    case Fault::NotJson: what = L("不是可读取的 JSON", "is not readable JSON"); break;
    case Fault::WrongShape:
    case Fault::None: what = L("不是恢复写下的内容", "does not hold what a restore records"); break;
    }
    return journalAsideNotice(keptAs, what);
}

QString atStart() {
    BackupArchive::removeLeftovers();
    const std::optional<State> state = RestoreJournal::read();
    // The usual start: a restore removes its journal both when it succeeds and when it reports its
    // own failure.
    if (!state) return QString();
    // One that does not read says nothing of what the restore wrote: it is set aside as it is,
    // and nothing is renamed or removed.
    if (state->fault != Fault::None) return unreadableJournalNotice(RestoreJournal::setAside(), state->fault);
    const QString documents = DataRoot::documentsRoot();
    // A journal is outside data by the time it is read: one naming any other target is set
    // aside as it is, and nothing it names is renamed or removed.
    for (const QString &target : state->targets) {
        if (RestoreJournal::isSafeTarget(documents, target)) continue;
        qWarning().noquote() << "BackupRecovery - the journal names a target a restore does not write:"
                             << target.left(200);
        return damagedJournalNotice(RestoreJournal::setAside());
    }
    bool filesFinished = false;
    if (state->step == QLatin1String(kFilesCommit)) {
        // Every file was written whole beside its target before this step began.
        QString error;
        // commitParts counts a missing part file as already in place: with 5 targets and 2 renamed
        // before the stop, the 3 left bring done to 5. After a stop in kFiles a missing part file
        // may never have been written, so it must not run then.
        const int done = BackupRestore::commitParts(state->targets, documents, &error);
        filesFinished = done == state->targets.size();
        if (!filesFinished) qWarning().noquote() << "BackupRecovery - the files of a restore cut off:" << error;
    }
    // Clears what a stop in kFiles or a failed rename left behind; targets already renamed stay.
    // The journal goes only afterwards, since its target list tells which part files to look for.
    BackupRestore::removeParts(state->targets, documents);
    RestoreJournal::remove();
    qWarning().noquote() << "BackupRecovery - a restore did not finish; it stopped at the step" << state->step.left(40);
    return interruptedNotice(*state, filesFinished);
}

} // namespace BackupRecovery
