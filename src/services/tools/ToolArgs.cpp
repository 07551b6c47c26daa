/*
 * Reads single arguments out of a tool call's JSON. The typed readers share one path: find merges
 * absent and null into nullptr, a kind check throws through wrongKind, and the value is copied
 * out.
 */
#include "services/tools/ToolArgs.h"

#include "core/Redact.h"

#include <stdexcept>

namespace {
// The pointer refers into args, so it is valid only as long as args is. Arguments that are not an
// object count as having no keys.
const Json *find(const Json &args, const char *key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char *key, const char *kind) {
    throw std::invalid_argument(std::string("argument \"") + key + "\" must be " + kind);
}
} // namespace

namespace ToolArgs {

std::optional<QString> text(const Json &args, const char *key) {
    const Json *v = find(args, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongKind(key, "a text");
    return toQString(v->get<std::string>());
}

QString requiredText(const Json &args, const char *key) {
    const auto v = text(args, key);
    if (!v) wrongKind(key, "a text");
    return *v;
}

std::optional<qint64> integer(const Json &args, const char *key) {
    const Json *v = find(args, key);
    if (!v) return std::nullopt;
    // A number written as 3.0 is refused here, while number accepts both 3 and 3.0.
    if (!v->is_number_integer()) wrongKind(key, "an integer");
    return v->get<qint64>();
}

std::optional<double> number(const Json &args, const char *key) {
    const Json *v = find(args, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) wrongKind(key, "a number");
    return v->get<double>();
}

std::optional<bool> boolean(const Json &args, const char *key) {
    const Json *v = find(args, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrongKind(key, "a boolean");
    return v->get<bool>();
}

Json value(const Json &args, const char *key) {
    const Json *v = find(args, key);
    return v ? *v : Json();
}

// Redacted because the message ends up in the tool's answer.
QString failureText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

} // namespace ToolArgs
