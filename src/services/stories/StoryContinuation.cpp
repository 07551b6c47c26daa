// The model's continuation of a story.
#include "services/stories/StoryContinuation.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai/AIService.h"
#include "services/stories/StoryPrompts.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StoryTalkParser.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

namespace {

using D = StoryDocument;
using Notice = StoryReaderSession::Notice;

// Extends a story by asking the model for more talks and appending what comes back. The direct and
// the custom entry point each claim the session's generating flag, await run and release the flag.
// run gathers the prompt variables from the document, ask sends the finished prompt and awaits the
// reply, and parseBatch turns the reply into talks and reports a shortfall. The session carries
// the state between these steps and is held by shared_ptr, so it outlives the awaits.
QString num(qsizetype n) { return QString::number(n); }

} // namespace

// Catches nothing itself: a failed request reaches the caller, where run turns it into a notice.
// The coroutine copies only the pointer in templateKey, not the characters, which is enough for
// the string literal that run passes.
QCoro::Task<QString> StoryContinuation::ask(std::shared_ptr<StoryReaderSession> s, std::shared_ptr<AIService> service,
                                            const char *templateKey, QString builtIn, Json variables) {
    const QString templ = PromptOverrides::resolvePlain(s->customPrompts(), QLatin1String(templateKey), builtIn);
    const QString prompt = PromptTemplates::evalWithConditions(templ, variables);
    ThinkingLog::log(L("最终提示词: ", "Final prompt: ") + prompt);
    const AIChatRequest request = StoryPrompts::request(s->apiConfig(), s->document(), prompt);
    ThinkingLog::log(L("使用模型: ", "Use model: ") + request.model);
    ThinkingLog::log(L("发送AI请求...", "Sending AI request..."));
    const AIChatResponse response = co_await service->createChatCompletion(request);
    const QString reply = response.content.trimmed();
    ThinkingLog::log(L("AI响应内容: ", "AI response content: ") + reply);
    co_return reply;
}

Json StoryContinuation::parseReply(StoryReaderSession &s, const QString &reply) {
    return StoryTalkParser::parse(reply, D::roles(s.document()), [&s](const QString &id) { return s.hasTalkId(id); });
}

// With a count of 5, a reply of 3 talks gives a warning and returns the 3. A surplus is neither
// cut nor reported, so 7 talks all come back.
Json StoryContinuation::parseBatch(StoryReaderSession &s, const QString &reply, int count) {
    // ask has already trimmed the reply, so one made of whitespace alone also ends here, before
    // the parser runs.
    if (reply.isEmpty()) {
        ThinkingLog::log(L("生成失败：AI返回空内容", "Parsing generated talks result error empty"));
        s.notify(Notice::Error, L("生成失败：AI返回空内容", "Parsing generated talks result error empty"));
        return Json::array();
    }
    const Json talks = parseReply(s, reply);
    const qsizetype n = qsizetype(talks.size());
    ThinkingLog::log(StoryTalkParser::startLine());
    ThinkingLog::log(StoryTalkParser::resultLine(n));
    if (n == 0) {
        ThinkingLog::log(L("解析生成的对话失败，请重试", "Parsing generated talks result error"));
        s.notify(Notice::Error, L("解析生成的对话失败，请重试", "Parsing generated talks result error"));
    } else if (n < count) {
        ThinkingLog::log(L("解析结果警告：实际生成 " + num(n) + " 句，少于要求的 " + num(count) + " 句",
                           "Parsing generated talks result warning: " + num(n)));
        s.notify(Notice::Warning,
                 L("AI生成了 " + num(n) + " 句对话，少于要求的 " + num(count) + " 句",
                   "AI generated " + num(n) + " sentences, less than required " + num(count) + " sentences"));
    }
    return talks;
}

QCoro::Task<> StoryContinuation::generateStoryEndingDirect(std::shared_ptr<StoryReaderSession> s) {
    // No await stands between this test and setting the flag, so a second tap on the same thread
    // finds the flag set.
    if (s->isGenerating()) co_return;
    s->setGenerating(true);
    // std::nullopt selects the plain continuation. Remembered roles need a requirement that is
    // present, even if empty, because run looks at roleIds only when it has one.
    if (s->lastSelectedRoles().isEmpty()) co_await run(s, s->lastGenerateCount(), std::nullopt, {});
    else co_await run(s, s->lastGenerateCount(), QString(), s->lastSelectedRoles());
    // Also reached after a failed generation, since run reports what its try block throws instead
    // of passing it on. Without this line every later continuation would be refused.
    s->setGenerating(false);
}

QCoro::Task<> StoryContinuation::generateCustomStoryEnding(std::shared_ptr<StoryReaderSession> s, int count,
                                                           QString requirement, QStringList roleIds) {
    if (s->isGenerating()) co_return;
    s->setGenerating(true);
    co_await run(s, count, std::move(requirement), std::move(roleIds));
    s->setGenerating(false);
}

QCoro::Task<> StoryContinuation::run(std::shared_ptr<StoryReaderSession> s, int count,
                                     std::optional<QString> requirement, QStringList roleIds) {
    // This local shared_ptr keeps the service alive for as long as the request is awaited.
    const std::shared_ptr<AIService> service = s->aiService();
    if (!service) {
        s->notify(Notice::Error, L("AI服务未初始化", "AI service not initialized"));
        co_return;
    }
    // Made after the service check, so the early return above leaves no key behind.
    const QString key = QStringLiteral("story_ending_") + num(Clock::nowMillis());
    s->addGeneratingKey(key);
    const bool withRequirement = requirement.has_value();
    try {
        // A copy, so the whole prompt describes one state of the story. The reply is later parsed
        // against the session's document as it is then.
        const Json doc = s->document();
        const int total = s->talkCount();
        ThinkingLog::clear();
        ThinkingLog::log(withRequirement
                             ? L("===== 开始自定义故事续写 =====", "===== Start generating custom story continuation =====")
                             : L("===== 开始生成故事结尾 =====", "===== Start generating story ending ====="));
        ThinkingLog::log(L("故事名称", "Story name") + D::nameForLog(doc));
        ThinkingLog::log(L("要求生成句数: ", "Generate count: ") + num(count));
        if (withRequirement) {
            ThinkingLog::log(L("续写要求: ", "Suggestion: ") + *requirement);
            ThinkingLog::log(L("角色条数: ", "Role count: ") + num(roleIds.size()));
        }
        // The window is twice the setting: a contextCount of 10 passes 20 to contextText, and the
        // log shows 20 as well.
        const int window = 2 * s->contextCount();
        const QString context = StoryPrompts::contextText(doc, total, window);
        const QString windowLine = L("使用上下文条数: ", "Use context count: ") + num(window);
        const QString totalLine = L("故事总对话数量: ", "Story total talk count: ") + num(total);
        if (withRequirement) {
            ThinkingLog::log(totalLine);
            ThinkingLog::log(windowLine);
        } else {
            ThinkingLog::log(windowLine);
            ThinkingLog::log(totalLine);
        }
        ThinkingLog::log(L("上下文文本长度: ", "Context text length: ") + num(context.size()));

        Json variables = StoryPrompts::storyVariables(doc, s->roleConfigs());
        variables["context_text"] = fromQString(context);
        variables["count"] = fromQString(num(count));
        if (withRequirement) {
            variables["suggestion"] = fromQString(*requirement);
            // An empty list leaves the variables as storyVariables filled them. Otherwise
            // restrictTo changes them in place, so it has to run before they are moved into ask.
            if (roleIds.isEmpty()) {
                ThinkingLog::log(L("未指定角色，由AI自动决定", "Not set special role"));
            } else {
                const QStringList names = StoryPrompts::namesOf(doc, roleIds);
                StoryPrompts::restrictTo(variables, names);
                ThinkingLog::log(StoryPrompts::restrictionText(names));
            }
        } else {
            ThinkingLog::log(L("故事角色列表: ", "Story role list: ") + D::textAt(variables, "roles_list"));
        }

        const QString reply = co_await ask(s, service, "storyEndingPrompt", PromptTemplates::storyEndingPrompt(),
                                           std::move(variables));
        const Json talks = parseBatch(*s, reply, count);
        // An empty result has already been reported by parseBatch. Nothing is appended then, but
        // the closing log line and the key removal still follow.
        if (!talks.empty()) {
            ThinkingLog::log(L("开始保存生成的对话到故事数据...", "Start saving generated talks to story data..."));
            s->appendTalks(talks);
            ThinkingLog::log(
                L("对话已添加到故事中，自动显示第一条新对话", "Dialog added to story and display first new dialog"));
            // Tested after the append so that the count includes the new talks: with lastReadIndex
            // at 10 and 10 talks, adding 3 makes the test 10 < 13 and one talk is shown.
            if (s->lastReadIndex() < s->talkCount()) s->showNextTalk();
        }
        ThinkingLog::log(L("故事结尾生成完成", "Story ending generated"));
    } catch (...) {
        // std::current_exception is valid only inside the handler, so the text is taken here
        // before anything else happens.
        const QString error = describeException(std::current_exception());
        ThinkingLog::log(L("故事结尾生成失败: ", "Story ending generated failed: ") + error);
        s->notify(Notice::Error, L("故事结尾生成失败: ", "Story ending generated failed: ") + error);
    }
    // Stands after the try block so that success and failure both pass through it.
    s->removeGeneratingKey(key);
}
