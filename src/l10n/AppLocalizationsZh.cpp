/*
 * Builds the Chinese texts for the same set of methods as the English class. Fixed texts are
 * returned as literals, and the others put the caller's values between Chinese pieces, in an order
 * that often differs from the English one. No method reads members or depends on another. The
 * literals hold Chinese characters directly, so the file has to be saved and compiled in an
 * encoding that keeps them.
 */
#include "l10n/AppLocalizationsZh.h"

#include "core/NumberText.h"

namespace {
// Book names keep straight double quotes in Chinese too: Lore becomes "Lore". Quotes within the
// name are left as they are.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
} // namespace

QString AppLocalizationsZh::details() const { return QStringLiteral("详情"); }
QString AppLocalizationsZh::replaceAll() const { return QStringLiteral("替换全部"); }
QString AppLocalizationsZh::add() const { return QStringLiteral("添加"); }
QString AppLocalizationsZh::currentTimeFunc(const QString &time) const { return QStringLiteral("当前时间: ") + time; }
QString AppLocalizationsZh::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const {
    return QStringLiteral("如果角色设定中没有设定当前时间，请使用系统时间: ") + time;
}
// Stops at the hour, unlike the English pattern: 14:37 is written as 14点. The Chinese characters
// are not pattern letters and pass through as they stand.
QString AppLocalizationsZh::dateTimePromptFormat() const { return QStringLiteral("yyyy年MM月dd日HH点"); }
QString AppLocalizationsZh::useEventDescriptionInsteadOfScenarioFunc(const QString &text) const {
    return QStringLiteral("使用事件描述替代场景设定: ") + text;
}
QString AppLocalizationsZh::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &text) const {
    return QStringLiteral("使用事件历史后处理指令替代角色卡设置: ") + text;
}
// No spaces surround the number, since Chinese sets it directly against the text.
QString AppLocalizationsZh::persistentMemoryFoundResultsFunc(int count) const {
    return QStringLiteral("从永久记忆中找到") + numberText(count) + QStringLiteral("条相关历史对话");
}
QString AppLocalizationsZh::persistentMemoryResultsAllDuplicate() const {
    return QStringLiteral("永久记忆搜索结果全部为重复消息，跳过添加");
}
QString AppLocalizationsZh::persistentMemoryResultsNotFound() const {
    return QStringLiteral("永久记忆搜索未找到相关历史对话");
}
QString AppLocalizationsZh::persistentMemoryResultsFilterFunc(int count) const {
    return QStringLiteral("永久记忆去重：过滤出") + numberText(count) + QStringLiteral("条不重复的消息");
}
QString AppLocalizationsZh::persistentMemorySearchFailedFunc(const QString &error) const {
    return QStringLiteral("永久记忆搜索失败: ") + error;
}
QString AppLocalizationsZh::startKnowledgeBaseSearch() const { return QStringLiteral("正在搜索知识库..."); }
QString AppLocalizationsZh::knowledgeBaseQueryTextFunc(const QString &text) const {
    return QStringLiteral("知识库查询文本: ") + text;
}
// Here the book precedes the count, following the parameters; the English sentence turns them
// round.
QString AppLocalizationsZh::knowledgeBaseReadSuccessFunc(const QString &book, int count) const {
    return QStringLiteral("已读取知识库") + quoted(book) + QStringLiteral("，包含") + numberText(count) +
           QStringLiteral("条资料");
}
QString AppLocalizationsZh::knowledgeBaseSearchStartSuccess() const {
    return QStringLiteral("已成功将问题转换为向量，开始在知识库中搜索相关信息...");
}
// Book first, then count, then threshold, for example 在知识库"Lore"中找到, followed by the count. A zero
// count is not treated apart; the not-found texts are methods of their own.
QString AppLocalizationsZh::knowledgeBaseSearchResultsFunc(const QString &book, int count, double threshold) const {
    return QStringLiteral("在知识库") + quoted(book) + QStringLiteral("中找到") + numberText(count) +
           QStringLiteral("条相关资料（相似度阈值: ") + numberText(threshold) + QStringLiteral(")");
}
// The two leading spaces are part of the row's indent. The similarity is handed to numberText as
// received, and the preview stays last because its length is not limited here.
QString AppLocalizationsZh::knowledgeBaseSearchResultsRowFunc(int number, const QString &preview,
                                                              double similarity) const {
    return QStringLiteral("  查询结果 #") + numberText(number) + QStringLiteral(": 相似度=") + numberText(similarity) +
           QStringLiteral(", 内容预览=") + preview;
}
// Both numbers are only reported. The selection that the sentence describes must already be done
// by the caller.
QString AppLocalizationsZh::knowledgeBaseSearchResultsFiltedFunc(int count, int limit) const {
    return QStringLiteral("根据相似度选择了最相关的") + numberText(count) +
           QStringLiteral("条资料（最大调用数量限制: ") + numberText(limit) + QStringLiteral(")");
}
// The full-width colon carries its own spacing, so no blank follows it.
QString AppLocalizationsZh::knowledgeBaseSearchResultsTopResultFunc(double similarity) const {
    return QStringLiteral("最高相似度结果：") + numberText(similarity);
}
// Quotes the current threshold because the sentence suggests lowering it; the variant without a
// parameter asks the user to check the configuration.
QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const {
    return QStringLiteral("未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：") +
           numberText(threshold) + QStringLiteral(")");
}
QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFound() const {
    return QStringLiteral("未找到任何相关知识库内容，请检查知识库配置是否正确");
}
// Names the book that failed, then the error text unchanged. Use knowledgeBaseSearchFailedByError
// when no single book is to blame.
QString AppLocalizationsZh::knowledgeBaseSearchFailedFunc(const QString &book, const QString &error) const {
    return QStringLiteral("搜索知识库") + quoted(book) + QStringLiteral("失败，错误信息: ") + error;
}
QString AppLocalizationsZh::knowledgeBaseSearchFailedByError(const QString &error) const {
    return QStringLiteral("知识库搜索过程中发生错误: ") + error;
}
QString AppLocalizationsZh::knowledgeBaseSearchFailedByUserMessageEmpty() const {
    return QStringLiteral("用户消息为空，无法进行知识库搜索");
}
QString AppLocalizationsZh::knowledgeBaseSearchFailedByNoKnowledgeBooks() const {
    return QStringLiteral("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）");
}
QString AppLocalizationsZh::knowledgeBaseSearchFailedByVectorizationService() const {
    return QStringLiteral("向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）");
}
QString AppLocalizationsZh::knowledgeBaseSearchFailedByTokenLimit() const {
    return QStringLiteral("由于Token限制，无法添加知识库内容");
}
QString AppLocalizationsZh::historyMessagesExcludedByTokenLimit() const {
    return QStringLiteral("由于Token限制，历史消息已被全部裁剪，无法加入上下文");
}
// Unlike historyMessagesExcludedByTokenLimit, this text includes the remedy, a larger token limit
// in the chat settings.
QString AppLocalizationsZh::historyMessagesExcludedByTokenLimitToast() const {
    return QStringLiteral("历史消息已被挤出上下文，请在聊天设置中调大最大 Token 数量");
}
