/*
 * Holds the display table for the editable templates and turns editor text into either a stored
 * override or a preview. A screen takes an entry's key from the table, passes the edited text and
 * the built-in text to savedOverride, and gets back what to store. Saving and previewing expand
 * the same marker in the same way but differ in when they return nothing. The functions share no
 * changing state and store nothing themselves, so the caller writes or removes the override.
 */
#include "utils/prompts/PromptCustomization.h"

namespace PromptCustomization {

// The table is built once, on the first call, and each caller gets a reference to the same list,
// which stays valid until the program ends. It holds both languages side by side, so a change of
// language needs no rebuild; the caller picks the Zh or En field when it shows an entry.
const QList<Entry> &entries() {
    // Each row fills Entry in field order: key, emoji, Chinese name, English name, Chinese
    // description, English description. All six are QString, so the compiler does not notice two
    // swapped texts. The key must be spelled as in KOVRA_PROMPT_KEYS, because
    // PromptTemplates::text gives "" for an unknown key. The rows follow the order of that list,
    // so a template added to one belongs at the same place in the other. Only the key identifies a
    // row: some emojis occur twice, such as the one shared by rolePlaySystem and maskSettings.
    static const QList<Entry> table = {
        {QStringLiteral("rolePlaySystem"), QStringLiteral("🎭"), QStringLiteral("角色扮演系统提示词"),
         QStringLiteral("Role Play System Prompt"), QStringLiteral("控制AI如何扮演角色与用户对话"),
         QStringLiteral("Control how AI plays a role and interacts with users")},
        {QStringLiteral("roleSettings"), QStringLiteral("👤"), QStringLiteral("角色设定提示词"),
         QStringLiteral("Role Settings Prompt"), QStringLiteral("定义角色的详细设定信息"),
         QStringLiteral("Define the detailed setting information of the role")},
        {QStringLiteral("personalityPrompt"), QStringLiteral("😊"), QStringLiteral("性格特点提示词"),
         QStringLiteral("Personality Prompt"), QStringLiteral("定义角色的性格特点"),
         QStringLiteral("Define the personality characteristics of the role")},
        {QStringLiteral("scenarioPrompt"), QStringLiteral("🏞️"), QStringLiteral("场景设定提示词"),
         QStringLiteral("Scenario Prompt"), QStringLiteral("定义角色所处的场景"),
         QStringLiteral("Define the scene where the role is located")},
        {QStringLiteral("eventDescriptionPrompt"), QStringLiteral("📖"), QStringLiteral("事件描述提示词"),
         QStringLiteral("Event Description Prompt"), QStringLiteral("事件书事件提示模版"),
         QStringLiteral("Define the event description of the role")},
        {QStringLiteral("eventCompletePrompt"), QStringLiteral("✅"), QStringLiteral("事件完成检查提示词"),
         QStringLiteral("Event Complete Prompt"), QStringLiteral("判断事件是否完成的提示词"),
         QStringLiteral("Define the event completion check prompt")},
        {QStringLiteral("messageExamplePrompt"), QStringLiteral("💬"), QStringLiteral("对话示例提示词"),
         QStringLiteral("Message Example Prompt"), QStringLiteral("提供角色的对话示例"),
         QStringLiteral("Provide the dialog example of the role")},
        {QStringLiteral("postHistoryInstructionsPrompt"), QStringLiteral("📜"), QStringLiteral("历史记录后指令提示词"),
         QStringLiteral("Post History Instructions Prompt"), QStringLiteral("在历史记录后添加的指令"),
         QStringLiteral("Add instructions after the history record")},
        {QStringLiteral("maskSettings"), QStringLiteral("🎭"), QStringLiteral("面具设置提示词"),
         QStringLiteral("Mask Settings Prompt"), QStringLiteral("定义面具的设定信息"),
         QStringLiteral("Define the setting information of the mask")},
        {QStringLiteral("memoryExtractorPrompt"), QStringLiteral("🧠"), QStringLiteral("记忆提取提示词"),
         QStringLiteral("Memory Extractor Prompt"), QStringLiteral("从对话中提取记忆的提示词"),
         QStringLiteral("Extract memory from the conversation")},
        {QStringLiteral("characterInfoExtractorPrompt"), QStringLiteral("📝"), QStringLiteral("角色信息提取提示词"),
         QStringLiteral("Character Info Extractor Prompt"),
         QStringLiteral("基于对话与记事本数据分析角色信息变更，并输出写回记事本的更新"),
         QStringLiteral("Analyze chat and notebook data to detect character info changes and produce notebook updates")},
        {QStringLiteral("memoryPrompt"), QStringLiteral("💭"), QStringLiteral("记忆使用提示词"),
         QStringLiteral("Memory Prompt"), QStringLiteral("使用记忆的提示词"), QStringLiteral("Use memory prompt")},
        {QStringLiteral("suggestedRepliesPrompt"), QStringLiteral("✨"), QStringLiteral("AI帮答提示词"),
         QStringLiteral("Suggested Replies Prompt"), QStringLiteral("生成用户回复建议的提示词"),
         QStringLiteral("Generate user reply suggestions")},
        {QStringLiteral("titlePrompt"), QStringLiteral("📝"), QStringLiteral("标题生成提示词"),
         QStringLiteral("Title Prompt"), QStringLiteral("生成对话标题的提示词"),
         QStringLiteral("Generate the title of the conversation")},
        {QStringLiteral("knowledgeBasePrompt"), QStringLiteral("📚"), QStringLiteral("知识库使用提示词"),
         QStringLiteral("Knowledge Base Prompt"), QStringLiteral("使用知识库信息时的提示词"),
         QStringLiteral("Use knowledge base information")},
        {QStringLiteral("historySummaryPrompt"), QStringLiteral("⏳"), QStringLiteral("历史消息总结提示词"),
         QStringLiteral("History Summary Prompt"), QStringLiteral("总结归档对话并提取记忆的提示词"),
         QStringLiteral("Summarize the conversation and extract memory")},
        {QStringLiteral("groupChatSystem"), QStringLiteral("👥"), QStringLiteral("群聊系统提示词"),
         QStringLiteral("Group Chat System Prompt"), QStringLiteral("控制AI如何扮演角色与多人互动"),
         QStringLiteral("Control how AI plays a role and interacts with multiple users")},
        {QStringLiteral("translatePrompt"), QStringLiteral("🌐"), QStringLiteral("翻译提示词"),
         QStringLiteral("Translate Prompt"), QStringLiteral("用于翻译文本的提示词"), QStringLiteral("Translate text")},
        {QStringLiteral("persistentMemoryPrompt"), QStringLiteral("💎"), QStringLiteral("永久记忆提示词"),
         QStringLiteral("Persistent Memory Prompt"), QStringLiteral("在对话中引用历史永久记忆时使用的提示词"),
         QStringLiteral("Use persistent memory")},
        {QStringLiteral("momentsGeneratorPrompt"), QStringLiteral("🌀"), QStringLiteral("朋友圈动态生成提示词"),
         QStringLiteral("Moments Generator Prompt"), QStringLiteral("根据聊天记录生成朋友圈动态内容"),
         QStringLiteral("Generate moments content")},
        {QStringLiteral("momentsCommentReplyPrompt"), QStringLiteral("💬"), QStringLiteral("朋友圈评论回复提示词"),
         QStringLiteral("Moments Comment Reply Prompt"), QStringLiteral("生成角色对朋友圈评论的回复"),
         QStringLiteral("Generate moments comment reply")},
        {QStringLiteral("storyContinuationPrompt"), QStringLiteral("📖"), QStringLiteral("故事续写提示词"),
         QStringLiteral("Story Continuation Prompt"), QStringLiteral("生成故事的后续对话内容"),
         QStringLiteral("Generate story continuation")},
        {QStringLiteral("storySingleRewritePrompt"), QStringLiteral("✏️"), QStringLiteral("故事单句重写提示词"),
         QStringLiteral("Story Single Rewrite Prompt"), QStringLiteral("重写故事中的单句对话"),
         QStringLiteral("Rewrite story single sentence")},
        {QStringLiteral("storySubsequentRewritePrompt"), QStringLiteral("🔄"), QStringLiteral("故事后续重写提示词"),
         QStringLiteral("Story Subsequent Rewrite Prompt"), QStringLiteral("重写故事的后续对话内容"),
         QStringLiteral("Rewrite story subsequent sentence")},
        {QStringLiteral("storyEndingPrompt"), QStringLiteral("🎬"), QStringLiteral("故事结尾生成提示词"),
         QStringLiteral("Story Ending Prompt"), QStringLiteral("为已完结故事生成续集内容"),
         QStringLiteral("Generate story ending")},
        {QStringLiteral("chatRewritePrompt"), QStringLiteral("🔀"), QStringLiteral("聊天重写提示词"),
         QStringLiteral("Chat Rewrite Prompt"), QStringLiteral("用于聊天消息重写时的指导提示词"),
         QStringLiteral("Rewrite chat message")},
        {QStringLiteral("imageContextSummaryPrompt"), QStringLiteral("🖼️"), QStringLiteral("图片上下文总结提示词"),
         QStringLiteral("Image context summary prompt"), QStringLiteral("用于总结图片上下文信息生成角色说明的提示词"),
         QStringLiteral("Image context summary prompt description")},
        {QStringLiteral("imageToCharacterPrompt"), QStringLiteral("🎨"), QStringLiteral("图片转角色卡提示词"),
         QStringLiteral("Image to character prompt"), QStringLiteral("用于分析图片生成完整角色卡片信息的提示词"),
         QStringLiteral("Image to character prompt description")},
        {QStringLiteral("roleUpdateAISystemPrompt"), QStringLiteral("🤖"), QStringLiteral("角色更新AI系统提示词"),
         QStringLiteral("Role update AI system prompt"), QStringLiteral("用于AI修改角色设定的系统提示词"),
         QStringLiteral("Role update AI system prompt description")},
        {QStringLiteral("livePageGeneratorPrompt"), QStringLiteral("📄"), QStringLiteral("LivePage生成提示词"),
         QStringLiteral("LivePage Generation Prompt"), QStringLiteral("根据用户描述生成完整的LivePage配置"),
         QStringLiteral("Generate complete LivePage configuration from user description")},
        {QStringLiteral("livePageModifierPrompt"), QStringLiteral("🛠️"), QStringLiteral("LivePage修改提示词"),
         QStringLiteral("LivePage Modification Prompt"), QStringLiteral("基于当前配置与修改需求调整LivePage"),
         QStringLiteral("Modify LivePage based on current config and requirements")},
        {QStringLiteral("notebookAutoLoadPrompt"), QStringLiteral("📓"), QStringLiteral("记事本自动加载提示词"),
         QStringLiteral("Notebook Auto-load Prompt"), QStringLiteral("当记事本数据自动加载到对话上下文时使用的提示词"),
         QStringLiteral("Prompt used when notebook data is auto-loaded into chat context")},
    };
    return table;
}

namespace {
// The marker is matched literally and by case, so "{{Original}}" stays ordinary text.
// PromptOverrides::resolveExpanding spells the same marker itself, so a change here has to be made
// there too.
const QString kOriginal = QStringLiteral("{{original}}");
} // namespace

// With the built-in text "Be kind.", the text "{{original}} Be brief." is stored as "Be kind. Be
// brief.", while "{{original}}" alone gives nothing and so removes the override. The comparison is
// exact: one added space or line break makes an override. An emptied editor also gives a value,
// the empty text, unless the built-in text is empty too.
std::optional<QString> savedOverride(const QString &text, const QString &builtIn) {
    // Needed besides the later check for a built-in text that itself holds the marker: expanding
    // it would change it, and the unchanged text would then be stored as an override.
    if (text == builtIn) return std::nullopt;
    QString expanded = text;
    // The stored text has the built-in wording written into it, so it keeps the wording passed at
    // the time of saving even when the built-in text later differs, for example in the other
    // language. Text that replace has inserted is not searched again, so a marker inside the
    // built-in text is left as it is.
    expanded.replace(kOriginal, builtIn);
    // Catches a text that differs from the built-in one only by using the marker for it or for a
    // part of it.
    if (expanded == builtIn) return std::nullopt;
    return expanded;
}

// Unlike savedOverride, this returns a value even when the result equals the built-in text:
// "{{original}}" alone previews as the whole built-in text.
std::optional<QString> preview(const QString &text, const QString &builtIn) {
    // Without a marker the expansion would equal the editor's own text, so there is nothing more
    // to show.
    if (!text.contains(kOriginal)) return std::nullopt;
    QString expanded = text;
    expanded.replace(kOriginal, builtIn);
    return expanded;
}

// The text is neither trimmed nor case-folded: "Reset" and "reset " do not confirm.
bool confirmsResetAll(const QString &typed) { return typed == QLatin1String("reset"); }

} // namespace PromptCustomization
