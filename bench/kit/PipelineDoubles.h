#pragma once
// Stand-ins for the send pipeline's page and message store, for benches that drive a
// ChatPipeline without a chat page (link kovra_services_chat_pipeline), and the word filler
// of their messages.

#include "core/Json.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineView.h"

#include <QString>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace BenchKit {

// A mounted page that draws nothing: it keeps the input and prints errors.
class QuietPipelineView : public ChatPipelineView {
public:
    QString input;
    bool isMounted() const override { return true; }
    void inputStored() override { input.clear(); }
    void restoreInput(const QString &text) override { input = text; }
    void setInputFocused(bool) override {}
    void scrollToBottom() override {}
    void scrollToBottomWhenNearBy() override {}
    void rebuild() override {}
    void setSuggestionsShown(bool) override {}
    void checkEmptyConversationAndGreetings() override {}
    void showWarning(const QString &) override {}
    void showError(const QString &message) override { std::printf("error: %s\n", message.toUtf8().constData()); }
};

// A store that keeps nothing: the history comes with the send, the memory search finds nothing.
class HistoryOnlyStore : public ChatMessageStore {
public:
    QCoro::Task<QString> addMessage(Json) override { co_return QStringLiteral("1"); }
    QCoro::Task<> updateMessageContentById(QString, QString, bool, bool) override { co_return; }
    QCoro::Task<> deleteMessage(QString) override { co_return; }
    QCoro::Task<std::vector<Json>> getAllMessages() override { co_return std::vector<Json>(); }
    QCoro::Task<std::vector<Json>> getRecentMessages(int) override { co_return std::vector<Json>(); }
    void setPersistentMemoryEnabled() override {}
    QCoro::Task<std::vector<Json>> searchPersistentMemory(QString, int) override { co_return std::vector<Json>(); }
};

// `length` characters of English words.
inline std::string words(std::mt19937 &rng, int length) {
    static const char *const kWords[] = {"lantern", "river", "quiet", "forest", "stone", "silver", "tower", "ember"};
    std::uniform_int_distribution<int> pick(0, 7);
    std::string text;
    while (int(text.size()) < length) {
        text += kWords[pick(rng)];
        text += ' ';
    }
    text.resize(size_t(length));
    return text;
}

} // namespace BenchKit
