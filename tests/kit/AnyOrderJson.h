#pragma once
// Plain nlohmann::json (keys kept sorted), for comparing recorded request bodies without regard
// to key order. The type is instantiated once, in the test kit (its parser in
// AnyOrderJsonParser.cpp), instead of in every test that compares bodies.

#include "AnyOrderJsonParser.h"

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
