#pragma once
// Shared by the tool tests: running a handler, compact JSON of a result, a fresh database.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "services/tools/ToolDefinition.h"

#include <QString>

namespace ToolTest {

inline Json call(const ToolDefinition &tool, const Json &args) { return TestKit::wait(tool.handler(args)); }
inline QString dump(const Json &value) { return QString::fromStdString(value.dump()); }
inline Json parse(const char *text) { return Json::parse(text); }

} // namespace ToolTest
