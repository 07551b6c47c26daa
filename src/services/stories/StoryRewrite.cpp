// The model's rewrites of a talk.
#include "services/stories/StoryRewrite.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "services/ai/AIService.h"
#include "services/stories/StoryContinuation.h"
#include "services/stories/StoryPrompts.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StoryTalkParser.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

namespace {

using D = StoryDocument;
using Notice = StoryReaderSession::Notice;

QString num(qsizetype n) { return QString::number(n); }

QString lostText() { return L("找不到当前对话位置", "Error finding current talk position"); }

// The talk's index now; -1 (logged and told) when it is gone.
int findTalk(StoryReaderSession &s, const QString &key) {
    // Keys are resolved to an index at the moment of use, since an index goes stale as soon as an
    // earlier talk is deleted or replaced.
    const int index = D::indexOfKey(s.document(), key);
    if (index < 0) {
        ThinkingLog::log(lostText());
        s.notify(Notice::Error, lostText());
    }
    return index;
}

// What one request is built from. `doc` is a copy of the session's document, so the index, the
// context text and the prompt variables all describe the same state.
struct Located {
    int index;
    Json doc;
    QString context;
};

// The talk's index and the talks before it as context (logged), or none (logged and told).
std::optional<Located> locate(StoryReaderSession &s, const QString &key) {
    // A missing talk has already been logged and told by findTalk, so callers just skip their work
    // on nullopt.
    const int index = findTalk(s, key);
    if (index < 0) return std::nullopt;
    ThinkingLog::log(L("对话位置索引: ", "Current talk index: ") + num(index));
    Located out{index, s.document(), QString()};
    // The context ends before the talk itself: for index 5 it draws on talks 0 to 4, and for index
    // 0 there is no earlier talk to draw on.
    out.context = StoryPrompts::contextText(out.doc, index, s.contextCount());
    ThinkingLog::log(L("上下文文本长度: ", "Context text length: ") + num(out.context.size()));
    return out;
}

// Must be asked before the key is added to the generating keys: the callers return at once on
// false, and nothing would then take the key out again.
bool serviceReady(StoryReaderSession &s) {
    if (s.aiService()) return true;
    s.notify(Notice::Error, L("AI服务未初始化", "AI service not initialized"));
    return false;
}

} // namespace

// The parameters are taken by value because the coroutine outlives the call: its frame has to own
// the session pointer and the strings across the wait for the model.
QCoro::Task<> StoryRewrite::subsequent(std::shared_ptr<StoryReaderSession> s, QString key, int count,
                                       QString requirement, QStringList roleIds) {
    if (!serviceReady(*s)) co_return;
    // The run holds on to the service it started with; the session may choose another one while
    // the reply is awaited.
    const std::shared_ptr<AIService> service = s->aiService();
    // From here to the removal at the end there must be no co_return. Leaving early would keep the
    // key marked as generating, which is why the cases below are nested instead of returning.
    s->addGeneratingKey(key);
    const QString done = L("后续对话重写完成", "Subsequent dialog rewrite completed");
    try {
        ThinkingLog::clear();
        ThinkingLog::log(L("===== 开始重写后续对话 =====", "===== Start generating rewrite ====="));
        ThinkingLog::log(L("对话ID: ", "Talk ID: ") + key);
        ThinkingLog::log(L("要求生成句数: ", "Generate count: ") + num(count));
        ThinkingLog::log(L("续写要求: ", "Suggestion: ") + requirement);
        ThinkingLog::log(L("角色条数: ", "Role count: ") + num(roleIds.size()));
        if (const std::optional<Located> at = locate(*s, key)) {
            const Json &doc = at->doc;
            const QString &context = at->context;
            Json variables = StoryPrompts::storyVariables(doc, s->roleConfigs());
            variables["context_text"] = fromQString(context);
            variables["count"] = fromQString(num(count));
            variables["suggestion"] = fromQString(requirement);
            // Without role ids the variables stay unrestricted; otherwise the ids are turned into
            // names, which limit the variables and are also logged.
            if (roleIds.isEmpty()) {
                ThinkingLog::log(L("未指定角色，由AI自动决定", "Not set special role"));
            } else {
                const QStringList names = StoryPrompts::namesOf(doc, roleIds);
                StoryPrompts::restrictTo(variables, names);
                ThinkingLog::log(StoryPrompts::restrictionText(names));
            }
            const QString reply = co_await StoryContinuation::ask(s, service, "storySubsequentRewritePrompt",
                                                                  PromptTemplates::storySubsequentRewritePrompt(),
                                                                  std::move(variables));
            // The document may have changed during the wait, so `at->index` no longer counts. If
            // the talk was at 5 and talk 2 was deleted meanwhile, it is now at 4, and replacing
            // from 5 would leave the old talk standing.
            const int now = findTalk(*s, key);
            if (now < 0) {
                // Gone during the wait: nothing changes.
            } else if (const Json talks = StoryContinuation::parseBatch(*s, reply, count); !talks.empty()) {
                // Reached only with at least one parsed talk; an empty batch leaves the story as
                // it was instead of cutting off its end.
                ThinkingLog::log(L("开始替换后续对话...", "Start replacing subsequent dialog"));
                ThinkingLog::log(
                    L("删除从位置 " + num(now) + " 开始的所有对话", "Delete all dialogs from position: " + num(now)));
                // The talk at `now` goes too. With 10 talks, `now` 4 and 6 new ones, talks 4 to 9
                // are exchanged; a reading position of 7 falls back to 4, so the new talks start
                // out hidden.
                s->replaceFrom(now, talks);
                ThinkingLog::log(done);
                // The notice gives the number of talks parsed from the reply, not the number
                // requested.
                const qsizetype n = qsizetype(talks.size());
                s->notify(Notice::Info, L("已改写生成 " + num(n) + " 句新对话", "Generated " + num(n) + " new dialogs"));
            }
            ThinkingLog::log(done);
        }
    } catch (...) {
        // An exception from the prompt, the request, the parsing or the replacement ends up here,
        // so the key is still removed below.
        const QString error = describeException(std::current_exception());
        ThinkingLog::log(L("后续对话重写失败: ", "Subsequent dialog rewrite failed: ") + error);
        s->notify(Notice::Error, L("后续对话重写失败: ", "Subsequent dialog rewrite failed: ") + error);
    }
    // Works on the key string alone, so it also applies when the talk has been deleted or replaced
    // by now.
    s->removeGeneratingKey(key);
}

QCoro::Task<> StoryRewrite::single(std::shared_ptr<StoryReaderSession> s, QString key, QString requirement) {
    if (!serviceReady(*s)) co_return;
    const std::shared_ptr<AIService> service = s->aiService();
    s->addGeneratingKey(key);
    const QString failed = L("重写失败", "Rewrite failed");
    try {
        // Read before the log is cleared and without reporting a loss: a missing talk becomes an
        // empty object here, and locate below does the telling.
        const int first = D::indexOfKey(s->document(), key);
        const Json talk = first >= 0 ? D::talks(s->document())[std::size_t(first)] : Json::object();
        ThinkingLog::clear();
        ThinkingLog::log(L("===== 开始重写单句对话 =====", "===== Start generating rewrite single sentence ====="));
        ThinkingLog::log(L("对话ID: ", "Talk ID: ") + key);
        ThinkingLog::log(L("当前对话内容: ", "Current talk text: ") + D::textAt(talk, "text"));
        ThinkingLog::log(L("重写要求: ", "Rewrite suggestion: ") + requirement);
        if (const std::optional<Located> at = locate(*s, key)) {
            const Json &doc = at->doc;
            const QString &context = at->context;
            // A talk without `role_id` is looked up with a null value.
            const QString roleName = D::roleName(doc, talk.contains("role_id") ? talk.at("role_id") : Json());
            const bool aside = D::isAside(talk);
            ThinkingLog::log(L("当前角色: ", "Current role: ") + roleName);
            ThinkingLog::log(L("是否为旁白: ", "Is aside: ") + (aside ? QStringLiteral("Yes") : QStringLiteral("No")));
            Json variables = StoryPrompts::storyVariables(doc, s->roleConfigs());
            variables["context_text"] = fromQString(context);
            variables["suggestion"] = fromQString(requirement);
            variables["current_role_name"] = fromQString(roleName);
            // The text as it stood before the request, taken from the copy made above.
            variables["current_text"] = fromQString(D::textAt(talk, "text"));
            variables["is_aside"] = aside;
            const QString reply = co_await StoryContinuation::ask(s, service, "storySingleRewritePrompt",
                                                                  PromptTemplates::storySingleRewritePrompt(),
                                                                  std::move(variables));
            // Looked up again for the same reason as in subsequent: deletions during the wait
            // shift the index.
            const int now = findTalk(*s, key);
            if (now < 0) {
                // Gone during the wait: nothing changes.
            } else if (reply.isEmpty()) {
                // An empty reply counts as a failure and never reaches the parser.
                ThinkingLog::log(failed);
                s->notify(Notice::Error, failed);
            } else {
                const Json talks = StoryContinuation::parseReply(*s, reply);
                ThinkingLog::log(L("开始解析重写的对话内容...", "Start parsing rewrite dialog content..."));
                ThinkingLog::log(L("解析结果: " + num(qsizetype(talks.size())) + "句",
                                   "Parse result: " + num(qsizetype(talks.size()))));
                // Exactly one talk can take the place of one. A reply that parses to 0 or 2 talks
                // is refused as a whole, and the old talk stays.
                if (talks.size() == 1) {
                    ThinkingLog::log(L("重写内容: ", "Rewrite content: ") + D::textAt(talks[0], "text"));
                    // One talk for one keeps the number of talks and the indexes of the others
                    // unchanged.
                    s->replaceTalk(now, talks[0]);
                    ThinkingLog::log(L("重写成功", "Rewrite success"));
                    s->notify(Notice::Info, L("重写成功", "Rewrite success"));
                } else {
                    ThinkingLog::log(failed);
                    s->notify(Notice::Error, failed);
                }
            }
            // Marks the end of the run, not its success: it also follows a refused reply or a talk
            // that is gone.
            ThinkingLog::log(L("单句对话重写完成", "Rewrite single sentence done"));
        }
    } catch (...) {
        const QString error = describeException(std::current_exception());
        ThinkingLog::log(L("单句对话重写失败: ", "Rewrite single sentence failed: ") + error);
        s->notify(Notice::Error, L("单句对话重写失败: ", "Rewrite single sentence failed: ") + error);
    }
    s->removeGeneratingKey(key);
}
