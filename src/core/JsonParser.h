#pragma once
// The record type and its parser, each instantiated once instead of in every translation unit
// (they were most of the code generated for a unit that reads records): the record type in
// Json.cpp, the parser in JsonParser.cpp. The parser is a template of its input; these two inputs
// are text in std::string and in memory (a char pointer or array, std::string_view, QByteArray).
// Included by core/Json.h.

#include <nlohmann/json.hpp>
#include <string>

namespace JsonInput {
using Record = nlohmann::ordered_json;
using StdString = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using Chars = nlohmann::detail::iterator_input_adapter<const char *>;
} // namespace JsonInput

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::lexer<JsonInput::Record, JsonInput::StdString>;
extern template class nlohmann::detail::lexer<JsonInput::Record, JsonInput::Chars>;
extern template class nlohmann::detail::parser<JsonInput::Record, JsonInput::StdString>;
extern template class nlohmann::detail::parser<JsonInput::Record, JsonInput::Chars>;
