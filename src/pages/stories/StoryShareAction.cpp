/*
 * Turns a story entry into a JSON file, reveals that file in the system and then shares it, with a
 * toast for the outcome. Without a document it stops before anything is written. The steps are
 * awaited one after the other, and a std::exception from any of them ends in an error toast.
 */
#include "pages/stories/StoryShareAction.h"

#include "l10n/L.h"
#include "services/stories/StoryExport.h"
#include "utils/files/SystemOpenUtils.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastUtils.h"

namespace StoryShareAction {

QCoro::Task<> exportStory(StoryEntry entry) {
    try {
        // A null entry and an entry that yields no document both end as nullopt.
        std::optional<Json> document = entry ? StoryExport::documentOf(*entry) : std::nullopt;
        if (!document) {
            ToastUtils::showError(L("没有故事数据可以导出", "No story data to export"));
            co_return;
        }
        ToastUtils::showInfo(L("正在处理故事数据和角色信息...", "Processing story data and roles..."));
        const StoryExport::Written written = StoryExport::write(*document);
        // The file goes in any case, also when revealing or sharing fails.
        struct Cleanup {
            QString path;
            // Runs when the try block is left; being part of the coroutine's state, it outlasts
            // both awaits.
            ~Cleanup() { StoryExport::scheduleCleanup(path); }
        } cleanup{written.path};
        co_await SystemOpenUtils::revealFile(written.path);
        ShareFile shared;
        shared.path = written.path;
        shared.name = written.file;
        shared.mimeType = QStringLiteral("application/json");
        const ShareResult result = co_await ShareUtils::shareFiles({shared}, StoryExport::shareSubject(written.name),
                                                                   StoryExport::shareText(written.name));
        const ShareResultStatus status = result.status;
        // Without a default case, the compiler can warn when a new status is not handled.
        switch (status) {
        case ShareResultStatus::success: ToastUtils::showInfo(L("故事已成功导出", "Story export success")); break;
        case ShareResultStatus::dismissed: ToastUtils::showInfo(L("导出已取消", "Story export canceled")); break;
        case ShareResultStatus::unavailable: ToastUtils::showError(L("导出失败", "Story export failed")); break;
        }
    } catch (const std::exception &e) {
        ToastUtils::showError(L("导出失败: ", "Story export failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace StoryShareAction
