#pragma once
// Plain nlohmann::json (keys kept sorted), for comparing recorded request bodies without regard
// to key order. The type and its parser are instantiated once, in the test kit, instead of in
// every test that compares bodies.

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
namespace AnyOrderJsonInput {
using StdString = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using Chars = nlohmann::detail::iterator_input_adapter<const char *>;
} // namespace AnyOrderJsonInput
extern template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::StdString>;
extern template class nlohmann::detail::lexer<nlohmann::json, AnyOrderJsonInput::Chars>;
extern template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::StdString>;
extern template class nlohmann::detail::parser<nlohmann::json, AnyOrderJsonInput::Chars>;
