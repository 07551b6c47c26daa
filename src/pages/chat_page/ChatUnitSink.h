#pragma once
// The part of a chat-core unit's sink that every unit of the chat page shares (ChatPageSink),
// over the page and its pipeline: shown while the page is mounted, the page's settings, the
// prompt overrides of the pipeline's set-up, and the toasts. A feature derives its unit's sink
// from it and adds the rest. The page and the pipeline are held weakly: once the page is gone
// the sink reports it as gone, shows nothing and answers empty settings.

#include "pages/chat_page/ChatDetailPage.h"
#include "services/chat/pipeline/ChatPageSink.h"
#include "services/chat/pipeline/ChatPipeline.h"

#include <QPointer>
#include <memory>

template <class Sink>
class ChatUnitSink : public Sink {
public:
    ChatUnitSink(ChatDetailPage &page, ChatPipeline &pipeline) : m_page(&page), m_pipeline(pipeline.weak_from_this()) {}

    bool pageShown() const override { return m_page && m_page->isMounted(); }
    const ChatPageSettings &settings() const override {
        static const ChatPageSettings none;
        return m_page ? m_page->settings() : none;
    }
    PromptOverrideMap customPrompts() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->customPrompts() : PromptOverrideMap();
    }
    void showInfo(const QString &message) override {
        if (pageShown()) m_page->showInfo(message);
    }
    void showWarning(const QString &message) override {
        if (pageShown()) m_page->showWarning(message);
    }
    void showError(const QString &message) override {
        if (pageShown()) m_page->showError(message);
    }

protected:
    QPointer<ChatDetailPage> m_page;
    std::weak_ptr<ChatPipeline> m_pipeline;
};
