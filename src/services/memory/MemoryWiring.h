#pragma once
// Joins the memory services to the application: the persistent-memory factory, the storage
// facade's index clearing on chat delete, and the start-up warm-up of the word segmenter.

#include <QCoro/QCoroTask>

void registerMemoryServices();

// The start-up warm-up: when any chat has persistent memory on, one service over a new
// database service is initialised, so the dictionary is loaded before the first message is
// indexed. Failures are logged.
QCoro::Task<> preInitializePersistentMemoryService();
