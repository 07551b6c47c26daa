/*
 * Generates the lexer and parser code for both input adapters, matching the extern template
 * declarations in the header.
 */
#include "core/JsonParser.h"

template class nlohmann::detail::lexer<JsonInput::Record, JsonInput::StdString>;
template class nlohmann::detail::lexer<JsonInput::Record, JsonInput::Chars>;
template class nlohmann::detail::parser<JsonInput::Record, JsonInput::StdString>;
template class nlohmann::detail::parser<JsonInput::Record, JsonInput::Chars>;
