// The regex rules a stored chat record holds as text (a chat from a cloud download, a role from a
// card): any bytes as the role's rules text, switched on. Loading never crashes; either the rules
// load or they count as failed with regex processing off.

#include "core/Json.h"
#include "services/chat/pipeline/ChatRegexRunner.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Json role = Json::object();
    role["regex_enabled"] = "true";
    role["regex_settings_json"] = std::string(reinterpret_cast<const char *>(data), size);
    Json record = Json::object();
    record["id"] = "chat-fuzz";
    record["role"] = std::move(role);
    const auto runner = std::make_shared<ChatRegexRunner>(nullptr);
    runner->load(record);
    if (runner->loadFailed() && (runner->isEnabled() || !runner->scripts().isEmpty())) std::abort();
    if (!runner->loadFailed() && !runner->isEnabled()) std::abort();
    return 0;
}
