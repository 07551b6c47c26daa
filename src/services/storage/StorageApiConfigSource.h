#pragma once
// Makes the storage facade the source of the start-up key check, so that the check sees
// the keys from the secure store. The application calls this once at start-up.
void registerStorageApiConfigSource();
