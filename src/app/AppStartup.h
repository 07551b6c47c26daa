#pragma once
// The real steps of start-up for the main window, in the fixed order of StartupSequence.

#include "services/app/StartupSequence.h"

class MainWindow;

namespace AppStartup {
StartupSteps steps(MainWindow &window);
// Runs the sequence; a step that fails without catching goes to the async hook (logged,
// no root) and the application ends with exit code 1 instead of lingering without a root.
QCoro::Task<> run(MainWindow &window);
} // namespace AppStartup
