/*
 * Compiles nlohmann::json once, for files that declare it extern.
 */
#include "AnyOrderJson.h"

template class nlohmann::basic_json<>;
