/*
 * Defines the calculator and the calendar tools that answer without touching the network, the
 * database or a chat. Each create function fills a ToolDefinition with a localized description, an
 * argument schema and a binding, and withHandler() then wraps a plain function as the coroutine
 * handler. The calculator's handler is calculate(), which turns bad arguments and failed sums into
 * an error object instead of letting the exception out. The calendar handlers ignore their
 * arguments and share one fixed refusal. Nothing is kept between calls, so the functions can be
 * called in any order.
 */
#include "services/tools/UtilityTools.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"

#include <cmath>
#include <stdexcept>

namespace {

using ToolSchema::enumOf;
using ToolSchema::property;

// A refusal of the arguments, reported as "Invalid argument(s): <message>".
class ArgumentRefused : public std::runtime_error {
public:
    // toStdString() encodes the message as UTF-8, so the Chinese texts survive the trip through
    // what() to the catch block of calculate().
    explicit ArgumentRefused(const QString &message)
        : std::runtime_error(("Invalid argument(s): " + message).toStdString()) {}
};

// Adapts a synchronous function to the coroutine handler type. The answer function lives in the
// closure, not in the coroutine frame; this works because the body runs without suspending. A
// co_await placed before the use of answer would require the handler object to outlive that
// suspension. The arguments are taken by value and therefore belong to the frame.
ToolDefinition withHandler(ToolDefinition tool, std::function<Json(const Json &)> answer) {
    tool.handler = [answer = std::move(answer)](Json args) -> QCoro::Task<Json> { co_return answer(args); };
    return tool;
}

// The creator string is what ToolService::bind() gets to find the tool again from a stored record,
// so it has to stay stable. No chatId is added, because these tools do not depend on a chat.
Json binding(const char *creator) { return Json{{"creator", creator}}; }

} // namespace

// The refusal is returned as an ordinary result with success set to false rather than thrown, so
// the caller gets a readable explanation from the tool itself.
Json UtilityTools::calendarUnavailable() {
    Json out = Json::object();
    out["error"] = "Calendar integration is not available on desktop platforms. This feature is only supported on "
                   "Android and iOS.";
    out["success"] = false;
    return out;
}

// Picks the branch by the operation's name, then builds the answer in one place after the chain.
// For example, divide with a = 7 and b = 2 gives result 3.5, operands 7 and 2, and success true.
// Everything that derives from std::exception, including the refusals thrown here, ends in the
// catch block and becomes an object with error and success false.
Json UtilityTools::calculate(const Json &args) {
    try {
        const QString operation = ToolArgs::requiredText(args, "operation");
        const auto aValue = ToolArgs::number(args, "a");
        if (!aValue) throw std::invalid_argument("argument \"a\" must be a number");
        const double a = *aValue;
        // b stays optional at this point because sqrt works without it; the two-operand branches
        // demand it through needB.
        const std::optional<double> b = ToolArgs::number(args, "b");
        // Each branch passes its own wording, so the message names the operation that lacks its
        // second number. The lambda returns a plain double, which spares the branches from
        // handling the optional.
        const auto needB = [&](const char *zh, const char *en) {
            if (!b) throw ArgumentRefused(L(zh, en));
            return *b;
        };
        double result = 0;
        QString expression;
        if (operation == QLatin1String("add")) {
            const double y = needB("加法运算需要两个数字", "Addition requires two numbers");
            result = a + y;
            expression = numberText(a) + QStringLiteral(" + ") + numberText(y);
        } else if (operation == QLatin1String("subtract")) {
            const double y = needB("减法运算需要两个数字", "Subtraction requires two numbers");
            result = a - y;
            expression = numberText(a) + QStringLiteral(" - ") + numberText(y);
        } else if (operation == QLatin1String("multiply")) {
            const double y = needB("乘法运算需要两个数字", "Multiplication requires two numbers");
            result = a * y;
            expression = numberText(a) + QStringLiteral(" × ") + numberText(y);
        } else if (operation == QLatin1String("divide")) {
            const double y = needB("除法运算需要两个数字", "Division requires two numbers");
            // Checked before dividing, since floating-point division by zero would yield infinity
            // or NaN and end in the less helpful message about a non-finite result. The comparison
            // also catches negative zero.
            if (y == 0.0) throw ArgumentRefused(L("除数不能为零", "Divisor cannot be zero"));
            result = a / y;
            expression = numberText(a) + QStringLiteral(" ÷ ") + numberText(y);
        } else if (operation == QLatin1String("power")) {
            const double y = needB("幂运算需要两个数字", "Power requires two numbers");
            // pow() has no argument check of its own here. A negative base with a fractional
            // exponent, such as -8 to the power 0.5, gives NaN, and 10 to the power 400 overflows
            // to infinity; the finite check after the chain turns both into failures.
            result = std::pow(a, y);
            expression = numberText(a) + QStringLiteral(" ^ ") + numberText(y);
        } else if (operation == QLatin1String("sqrt")) {
            // Without this test sqrt() would return NaN and the caller would only learn that the
            // result is not finite. Zero is accepted.
            if (a < 0)
                throw ArgumentRefused(L("不能计算负数的平方根", "Cannot calculate square root of negative number"));
            result = std::sqrt(a);
            expression = QStringLiteral("√") + numberText(a);
        } else {
            // Names are compared exactly, so "Add" lands here as well. A new operation needs a
            // branch above and an entry in the enum of createCalculatorTool().
            throw ArgumentRefused(L("不支持的运算: ", "Unsupported operation: ") + operation);
        }
        // A non-finite value has no JSON form; the model gets a failure instead of a null.
        if (!std::isfinite(result))
            throw std::runtime_error(L("结果不是有限数", "result is not a finite number").toStdString());
        // b is listed whenever it was given, even if the operation did not use it: sqrt with a = 9
        // and b = 2 yields result 3 and operands 9 and 2.
        Json operands = Json::array({a});
        if (b) operands.push_back(*b);
        Json out = Json::object();
        out["result"] = result;
        out["expression"] = fromQString(expression);
        out["operation"] = fromQString(operation);
        out["operands"] = operands;
        out["success"] = true;
        return out;
    } catch (const std::exception &e) {
        Json out = Json::object();
        out["error"] = fromQString(L("计算失败: ", "Calculation failed: ") + ToolArgs::failureText(e));
        out["success"] = false;
        return out;
    }
}

ToolDefinition UtilityTools::createCalculatorTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("calculator");
    tool.description = L("执行基本的数学计算", "Perform basic mathematical calculations");
    Json props = Json::object();
    props["operation"] = property("string", L("要执行的数学运算", "The operation to perform"),
                                  enumOf({"add", "subtract", "multiply", "divide", "power", "sqrt"}));
    props["a"] = property("number", L("第一个数字", "The first number"));
    props["b"] = property("number",
                          L("第二个数字（sqrt 操作时可选）", "The second number (optional for sqrt operation)"));
    // Only operation and a are required by the schema, because sqrt takes one number. That b is
    // present for the other operations is enforced in calculate().
    tool.argumentSchema = ToolSchema::object(std::move(props), {"operation", "a"});
    tool.binding = binding("calculator");
    return withHandler(std::move(tool), &UtilityTools::calculate);
}

ToolDefinition UtilityTools::createCalendarReadTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("read_calendar_events");
    tool.description = L("读取手机日历中的日程安排", "Read calendar events from the device calendar");
    Json props = Json::object();
    props["start_date"] = property("string",
                                   L("开始日期（ISO格式，如：2024-01-01）", "Start date (ISO format, e.g., 2024-01-01)"),
                                   Json::object(), Json{{"format", "date"}});
    props["end_date"] = property("string",
                                 L("结束日期（ISO格式，如：2024-01-31）", "End date (ISO format, e.g., 2024-01-31)"),
                                 Json::object(), Json{{"format", "date"}});
    // These bounds go into the schema as guidance for whoever fills in the arguments; the handler
    // below does not read the limit.
    Json limits = Json::object();
    limits["minimum"] = 1;
    limits["maximum"] = 100;
    limits["default"] = 50;
    props["limit"] = property("integer", L("返回结果的最大数量", "Maximum number of results to return"), Json::object(),
                              limits);
    // No required list is passed, so a call without any arguments fits the schema.
    tool.argumentSchema = ToolSchema::object(std::move(props));
    tool.binding = binding("read_calendar_events");
    return withHandler(std::move(tool), [](const Json &) { return calendarUnavailable(); });
}

ToolDefinition UtilityTools::createCalendarWriteTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("add_calendar_event");
    tool.description = L("在手机日历中添加新的日程事件", "Add new calendar events to the device calendar");
    Json props = Json::object();
    // Shared by the start and end times so that both advertise the same format.
    const Json dateTime{{"format", "date-time"}};
    props["title"] = property("string", L("事件标题", "Event title"));
    props["description"] = property("string", L("事件详细描述（可选）", "Event detailed description (optional)"));
    props["start_time"] = property("string",
                                   L("事件开始时间（ISO格式，如：2024-01-01T10:00:00）",
                                     "Event start time (ISO format, e.g., 2024-01-01T10:00:00)"),
                                   Json::object(), dateTime);
    props["end_time"] = property(
        "string",
        L("事件结束时间（ISO格式，如：2024-01-01T11:00:00）", "Event end time (ISO format, e.g., 2024-01-01T11:00:00)"),
        Json::object(), dateTime);
    props["location"] = property("string", L("事件地点（可选）", "Event location (optional)"));
    Json limits = Json::object();
    limits["minimum"] = 0;
    // 10080 minutes are 7 days (7 × 24 × 60), the longest lead time the schema admits; the minimum
    // of 0 means a reminder at the start of the event.
    limits["maximum"] = 10080;
    props["reminder_minutes"] = property(
        "integer", L("提醒时间（提前多少分钟，可选）", "Reminder time (minutes before event, optional)"),
        Json::object(), limits);
    tool.argumentSchema = ToolSchema::object(std::move(props), {"title", "start_time", "end_time"});
    tool.binding = binding("add_calendar_event");
    return withHandler(std::move(tool), [](const Json &) { return calendarUnavailable(); });
}

ToolDefinition UtilityTools::createListCalendarsTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("list_calendars");
    tool.description = L("列出设备上所有可用的日历，包括日历ID、名称、颜色等信息。这对于需要指定日历ID的操作很有用。",
                         "List all available calendars on the device, including calendar ID, name, color, etc. This is "
                         "useful for operations that require specifying a calendar ID.");
    // An empty property set still produces an object schema, which tells the caller that the tool
    // takes no arguments.
    tool.argumentSchema = ToolSchema::object(Json::object());
    tool.binding = binding("list_calendars");
    return withHandler(std::move(tool), [](const Json &) { return calendarUnavailable(); });
}
