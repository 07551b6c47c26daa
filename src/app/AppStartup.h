#pragma once
// The real steps of start-up for the main window, in the fixed order of StartupSequence.
// The database's check (DbHealth) begins off the window thread before the first step and is
// awaited at the last one, before the root and the restore's recovery: a damaged file is
// named there (DamagedDatabase) and nothing uses the database before the user has chosen.

#include "services/app/StartupSequence.h"

class MainWindow;

namespace AppStartup {
// Begins the database's check at once (main, right after the data folder is claimed, so that
// it overlaps building the window); run() takes it over, or begins its own.
void beginDatabaseCheck();
// Runs the sequence; a step that fails without catching goes to the async hook (logged,
// no root) and the application ends with exit code 1 instead of lingering without a root.
// When the user quits at a damaged database, the root is never started and the application
// ends with exit code 0.
QCoro::Task<> run(MainWindow &window);
} // namespace AppStartup
