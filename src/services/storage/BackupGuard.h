#pragma once
// Creating a backup, previewing an archive and restoring one exclude each other: they share
// fixed folders under the temporary root (backup/, preview/, restore/, temp_db/). A guard
// holds the one slot while it lives; a second guard while one is held fails.
#include <QString>

class BackupGuard {
public:
    // Throws std::runtime_error ("Another backup operation is running" / "另一个备份操作正在进行中")
    // while another guard is alive.
    BackupGuard();
    ~BackupGuard();
    BackupGuard(const BackupGuard &) = delete;
    BackupGuard &operator=(const BackupGuard &) = delete;

    static bool busy();
};
