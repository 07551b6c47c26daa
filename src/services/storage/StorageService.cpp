// The facade builds the stores of one database; callers reach them through its accessors.
#include "services/storage/StorageService.h"

#include <utility>

// Wires one set of stores around a single database object and the caller's preferences, which are
// held by reference and must outlive the facade; both public constructors delegate to the private
// one, differing only in the flag.
StorageService::StorageService(Preferences &preferences) : StorageService(preferences, false) {}

// Members initialise in the header's declaration order, so m_database exists before the stores
// that take it.
StorageService::StorageService(Preferences &preferences, bool reopens)
    : m_database(reopens), m_settings(preferences), m_lists(preferences), m_apiConfigs(preferences, m_database),
      m_chats(m_database, m_apiConfigs, m_lists), m_archives(m_database), m_knowledgeBooks(preferences),
      m_moments(preferences, m_database), m_mcpServers(m_database), m_livePages(preferences, m_database, m_apiConfigs),
      m_backupWriter(preferences, m_database, m_apiConfigs, m_lists, m_moments, m_mcpServers),
      m_backupRestore(preferences, m_database, m_apiConfigs, m_moments, m_eventBooks, m_mcpServers) {}

StorageService::StorageService(Preferences &preferences, HeldLong) : StorageService(preferences, true) {}
