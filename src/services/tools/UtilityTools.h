#pragma once
// The chat-independent tools of the catalogue other than the web page tool: the calculator
// and the three calendar tools, which on the desktop answer that no calendar is available.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>

class UtilityTools {
public:
    static ToolDefinition createCalculatorTool();
    static ToolDefinition createCalendarReadTool();
    static ToolDefinition createCalendarWriteTool();
    static ToolDefinition createListCalendarsTool();

    static Json calculate(const Json &args);
    static Json calendarUnavailable();
};
