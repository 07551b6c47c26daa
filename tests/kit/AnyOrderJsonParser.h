#pragma once
// The parser of plain nlohmann::json, instantiated once in the test kit (see AnyOrderJson.h).

#include <nlohmann/json.hpp>
#include <string>

namespace AnyOrderJsonInput {
using StdString = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using Chars = nlohmann::detail::iterator_input_adapter<const char *>;
} // namespace AnyOrderJsonInput

extern template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::StdString>;
extern template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::Chars>;
extern template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::StdString>;
extern template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::Chars>;
