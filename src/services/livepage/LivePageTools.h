#pragma once
// The agent's four LivePage tools: get_livepage_list, get_livepage_detail, save_livepage and
// create_livepage_by_prompt. Every failure is a result {"error", "success": false}.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>

class LivePageTools {
public:
    LivePageTools() = delete;

    // Registers the four creators with ToolService.
    static void registerCreators();

    static ToolDefinition createGetLivePageListTool();
    static ToolDefinition createGetLivePageDetailTool();
    static ToolDefinition createUpsertLivePageTool();
    static ToolDefinition createLivePageByPromptTool();

    static QCoro::Task<Json> list(Json args);
    static QCoro::Task<Json> detail(Json args);
    static QCoro::Task<Json> save(Json args);
    static QCoro::Task<Json> createByPrompt(Json args);

    // Tokens asked for when the configuration sets no maxTokens.
    static constexpr int kDefaultMaxTokens = 4096;
};
