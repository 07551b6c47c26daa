#pragma once
// What the start of the application does about backups and restores that were cut off (the
// process killed, the machine stopped): a restore's journal (RestoreJournal) is read and
// removed, its files step finished when every file had been written beside its target (they
// are then renamed into place) or undone when not (those files are removed), and the working
// folders and archives left in the temporary folders go (BackupArchive::removeLeftovers).
#include "services/storage/RestoreJournal.h"

#include <QString>

namespace BackupRecovery {

// Runs once at start, before any backup operation; returns the notice for the user, in the
// current language, when a restore did not finish, else "". A journal that does not read as
// one (RestoreJournal::Fault), or one naming a target that a restore does not write
// (RestoreJournal::isSafeTarget), is set aside untouched, nothing is renamed or removed, and
// the notice says the restore could not be finished or undone, and why.
QString atStart();

// That notice for a journal naming such a target; `keptAs` is the journal's new file name
// ("" when it could not be moved).
QString damagedJournalNotice(const QString &keptAs);
// The same for a journal that does not read as one, for its fault (not None).
QString unreadableJournalNotice(const QString &keptAs, RestoreJournal::Fault fault);

// The notice for a restore cut off at the journal's step; `filesFinished`: its files were put
// in place at this start.
QString interruptedNotice(const RestoreJournal::State &state, bool filesFinished);

} // namespace BackupRecovery
