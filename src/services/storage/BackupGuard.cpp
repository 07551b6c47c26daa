/*
 * One process-wide flag serves as the slot. A refused constructor throws before it sets the flag,
 * so no destructor runs for it and the holder keeps the slot.
 */
#include "services/storage/BackupGuard.h"

#include "l10n/L.h"

#include <stdexcept>

namespace {
bool &held() {
    static bool value = false;
    return value;
}
} // namespace

BackupGuard::BackupGuard() {
    if (held())
        throw std::runtime_error(L("另一个备份操作正在进行中", "Another backup operation is running").toStdString());
    held() = true;
}

BackupGuard::~BackupGuard() { held() = false; }

bool BackupGuard::busy() { return held(); }
