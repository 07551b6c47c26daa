#pragma once
// Doubles for the chat pipeline tests: a recording view and the rig of one pipeline over the
// sources of ChatFakes.h.

#include "ChatFakes.h"
#include "services/chat/pipeline/ChatImageEncoder.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineView.h"
#include "services/chat/pipeline/ChatRegexRunner.h"

#include <functional>

// The input and the picked pictures stand as a page holds them; outgoing() is what the page
// hands over on Send.
class TestView : public ChatPipelineView {
public:
    bool mounted = true;
    QString input;
    QStringList pictures;
    int focusChanges = 0;
    int rebuilds = 0;
    int scrolls = 0;
    bool suggestionsShown = true;
    QStringList warnings;
    QStringList errors;

    bool isMounted() const override { return mounted; }
    Outgoing outgoing() const { return Outgoing{ChatText::trimmed(input), pictures, true}; }
    void inputStored() override {
        input.clear();
        pictures.clear();
    }
    void restoreInput(const QString &text) override { input = ChatText::refilledInput(text, input); }
    void setInputFocused(bool) override { ++focusChanges; }
    void scrollToBottom() override { ++scrolls; }
    void scrollToBottomWhenNearBy() override { ++scrolls; }
    void rebuild() override { ++rebuilds; }
    void setSuggestionsShown(bool shown) override { suggestionsShown = shown; }
    void checkEmptyConversationAndGreetings() override {}
    void showWarning(const QString &message) override { warnings << message; }
    void showError(const QString &message) override { errors << message; }
};

struct PipelineRig {
    std::shared_ptr<FakeMessageStore> store = std::make_shared<FakeMessageStore>();
    std::shared_ptr<FakeDataSource> data = std::make_shared<FakeDataSource>();
    TestView view;
    std::shared_ptr<ChatPipeline> pipeline;

    explicit PipelineRig(Json record) {
        pipeline = std::make_shared<ChatPipeline>(std::move(record), store, data, Preferences::instance());
        pipeline->attachView(&view);
    }
    ~PipelineRig() { pipeline->attachView(nullptr); }
    // Changes the settings as a page does and hands them over.
    void change(const std::function<void(ChatPageSettings &)> &edit) {
        ChatPageSettings settings = pipeline->settings();
        edit(settings);
        pipeline->applySettings(std::move(settings));
    }
};
