/*
 * Compiles the JSON lexer and parser once for each of two inputs, std::string iterators and plain
 * character pointers.
 */
#include "AnyOrderJsonParser.h"

#include "AnyOrderJson.h"

template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::StdString>;
template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::Chars>;
template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::StdString>;
template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::Chars>;
