#include "services/database/DbPageCache.h"

#include "services/database/Sqlite.h"

void DbPageCache::apply(SqlConnection &db) {
    // 64 MiB of page cache (instead of 2 MiB): a search of a long chat reads thousands of
    // scattered rows, and the next search (a longer keyword, the same one again) reads them
    // again; a bulk insert keeps the pages of the message indexes it walks. The cache only
    // grows as far as pages are read.
    db.query("PRAGMA cache_size = -65536");
}
