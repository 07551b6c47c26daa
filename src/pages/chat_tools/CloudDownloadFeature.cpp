/*
 * Starts a background download for a chat page as soon as the feature is attached to it.
 */
#include "pages/chat_tools/CloudDownloadFeature.h"

#include "core/FireAndForget.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "services/chat/page/ChatCloudDownload.h"

const QString CloudDownloadFeature::kName = QStringLiteral("cloud_download");

void CloudDownloadFeature::registerFeature() {
    ChatFeatureRegistry::registerFeature(kName, &CloudDownloadFeature::attach);
}

void CloudDownloadFeature::attach(ChatDetailPage &page, ChatPipeline &) {
    // The lambda captures nothing: coroutine parameters live in its frame, so the record and the
    // manager last until the download ends.
    fireAndForget([](Json record, std::shared_ptr<MessageManager> manager) -> QCoro::Task<> {
        co_await ChatCloudDownload::run(std::move(record), std::move(manager));
    }(page.chatRecord(), page.messageManager()));
}
