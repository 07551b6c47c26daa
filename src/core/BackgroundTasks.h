#pragma once
// How many tasks started by fireAndForget have not ended yet (the test kit lets them end before
// a test program exits, so that only frames that can never resume count as leaks).

int backgroundTasksRunning();
