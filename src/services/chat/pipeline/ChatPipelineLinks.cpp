/*
 * Holds one process-wide set of replaceable functions through which services reach the chat
 * pipeline. Registering overwrites the earlier entry, and readers see whatever is set at the
 * moment they ask. There is no locking around these reads and writes.
 */
#include "services/chat/pipeline/ChatPipelineLinks.h"

#include "services/chat/messages/ChatMetaManager.h"

namespace ChatPipelineLinks {

namespace {
struct Registry {
    ImageCacher imageCacher;
    MomentsProvider momentsProvider;
    ToolSource toolSource;
    McpToolLister mcpToolLister;
    AgentFactory agentFactory;
    ChatRecordSaver chatRecordSaver;
    int mcpListTimeoutMs = 10000;
};
// Built at the first call, so a registration made during static initialization of another source
// file still finds it ready.
Registry &registry() {
    static Registry r;
    return r;
}
} // namespace

void registerImageCacher(ImageCacher cacher) { registry().imageCacher = std::move(cacher); }
ImageCacher imageCacher() { return registry().imageCacher; }
void registerMomentsProvider(MomentsProvider provider) { registry().momentsProvider = std::move(provider); }
MomentsProvider momentsProvider() { return registry().momentsProvider; }
void registerToolSource(ToolSource source) { registry().toolSource = std::move(source); }
// Refers to the live entry, unlike the getters that return copies: a later registration changes
// what a holder of this reference sees.
const ToolSource &toolSource() { return registry().toolSource; }
void registerMcpToolLister(McpToolLister lister) { registry().mcpToolLister = std::move(lister); }
McpToolLister mcpToolLister() { return registry().mcpToolLister; }
int mcpListTimeoutMs() { return registry().mcpListTimeoutMs; }
void setMcpListTimeoutMs(int ms) { registry().mcpListTimeoutMs = ms; }
void registerAgentFactory(AgentFactory factory) { registry().agentFactory = std::move(factory); }
AgentFactory agentFactory() { return registry().agentFactory; }
void registerChatRecordSaver(ChatRecordSaver saver) { registry().chatRecordSaver = std::move(saver); }
ChatRecordSaver chatRecordSaver() {
    if (registry().chatRecordSaver) return registry().chatRecordSaver;
    // Captures nothing and takes the record by value, so the coroutine owns what it needs while it
    // waits.
    return [](Json record) -> QCoro::Task<> { co_await ChatMetaManager::instance().updateChatRecord(record); };
}
// The timeout goes back too: after a test set 50, it is 10000 again.
void resetForTests() { registry() = Registry{}; }

} // namespace ChatPipelineLinks
