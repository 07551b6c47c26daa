#pragma once
// The download of a chat's messages changed elsewhere, started on every one-to-one chat page
// when it is set up (ChatCloudDownload); silent, not awaited.

#include <QString>

class ChatDetailPage;
class ChatPipeline;

class CloudDownloadFeature {
public:
    CloudDownloadFeature() = delete;
    static const QString kName;
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);
};
