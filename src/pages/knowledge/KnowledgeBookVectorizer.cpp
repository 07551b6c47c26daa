/*
 * Turns a knowledge book into stored embedding vectors, and shows a shortened view of the vectors
 * a book already has. The constructor packs the page, the API settings and the reload callback
 * into one context, and vectorizeBook and previewVectorContent each hand a copy of it to a static
 * coroutine. A vectorising run checks the settings and the size, asks where needed, reads and cuts
 * the text, fetches the embeddings, saves them and reloads the list. A failure in reading,
 * embedding or saving ends the run, with an error message if the page is still there. The page may
 * be destroyed during a wait, so it is held weakly and tested again before it is used.
 */
#include "pages/knowledge/KnowledgeBookVectorizer.h"

#include "l10n/L.h"
#include "pages/knowledge/VectorizeProgressDialog.h"
#include "platform/Preferences.h"
#include "services/memory/VectorizationService.h"
#include "services/storage/StorageService.h"
#include "utils/files/SizeText.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/LongTextEdit.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// A value of spaces only counts as unset, but any other value comes back untrimmed: "  " gives an
// empty string, " m1 " stays " m1 ".
QString configText(const Json &config, const char *key) {
    return str(config, key).trimmed().isEmpty() ? QString() : str(config, key);
}

// The messages thrown here are made with toStdString, which writes UTF-8, so reading them back as
// UTF-8 keeps Chinese text whole.
QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The store's read errors carry their own prefix; the preview names the failure once.
QString withoutStorePrefix(QString text) {
    // Both languages are tried whatever the current one is, and one prefix at most is cut off.
    // Text that starts with neither comes back unchanged.
    for (const QString &prefix :
         {QStringLiteral("Failed to read vectorized content: "), QStringLiteral("读取向量化内容失败: ")})
        if (text.startsWith(prefix)) return text.mid(prefix.size());
    return text;
}

QWidget *dialogParent(const QPointer<QWidget> &page) { return page ? page->window() : nullptr; }

// The book's text, read within the bound and cut, both off the event loop.
QCoro::Task<VectorizationService::Chunking> readChunks(QString fileName) {
    // The storage object lives in this coroutine's frame, so it outlasts the read awaited below.
    // An exception from the read or the cutting passes on to runVectorize, which reports it.
    StorageService storage(Preferences::instance());
    KnowledgeBookStore::BoundedText read = co_await storage.knowledgeBooks().readKnowledgeBookText(
        fileName, KnowledgeBookVectorizer::kMaxBookBytes);
    // A book that grew past the bound since its size was taken.
    if (!read.whole) throw std::runtime_error(KnowledgeBookVectorizer::tooLargeText(read.bytes).toStdString());
    co_return co_await VectorizationService::chunkBookOnPool(std::move(read.text));
}

} // namespace

// One wording for two refusals: the size check in runVectorize before the read, and the bounded
// read in readChunks.
QString KnowledgeBookVectorizer::tooLargeText(qint64 bytes) {
    return L("该知识库有 %1，超过能向量化的上限 %2。请将它拆分为多个小文件。",
             "This book is %1, more than can be vectorized (%2). Split it into smaller books.")
        .arg(SizeText::megabytesUp(bytes), SizeText::megabytesUp(kMaxBookBytes));
}

KnowledgeBookVectorizer::KnowledgeBookVectorizer(QWidget *page, Json apiConfig,
                                                 std::function<QCoro::Task<>()> reloadBooks) {
    // Must come before the next line, which moves apiConfig away. A run needs only the model name
    // to count as enabled; the address is tested later, in runVectorize.
    m_embeddingEnabled = !configText(apiConfig, "embeddingModel").isEmpty();
    m_ctx = Context{QPointer<QWidget>(page), std::move(apiConfig), m_embeddingEnabled, std::move(reloadBooks)};
}

// The embedding key wins and the general key stands in for it: a blank embeddingApiKey with apiKey
// "k1" gives "k1". With neither set the result is empty, and runVectorize does not stop for that.
QString KnowledgeBookVectorizer::embeddingApiKey(const Json &config) {
    const QString own = configText(config, "embeddingApiKey");
    return own.isEmpty() ? configText(config, "apiKey") : own;
}

// Same fallback as for the key, but here an empty result makes runVectorize stop with a warning.
QString KnowledgeBookVectorizer::embeddingBaseUrl(const Json &config) {
    const QString own = configText(config, "embeddingApiUrl");
    return own.isEmpty() ? configText(config, "apiBaseUrl") : own;
}

// Not a coroutine itself: m_ctx is copied into the static coroutine's frame, so a run that is
// waiting does not touch this object and can outlive it.
QCoro::Task<> KnowledgeBookVectorizer::vectorizeBook(QString fileName) const {
    return runVectorize(m_ctx, std::move(fileName));
}

QCoro::Task<> KnowledgeBookVectorizer::previewVectorContent(QString fileName) const {
    return runPreview(m_ctx, std::move(fileName));
}

QCoro::Task<> KnowledgeBookVectorizer::runVectorize(Context ctx, QString fileName) {
    if (!ctx.embeddingEnabled) {
        ToastUtils::showWarning(L("请先在API设置中配置Embedding模型", "Please configure embedding model in API settings"));
        co_return;
    }
    // A model without an address (the first configuration names one): say what to set, before
    // anything is read or asked.
    if (embeddingBaseUrl(ctx.apiConfig).isEmpty()) {
        ToastUtils::showWarning(L("请先在API设置中填写“嵌入API URL”或“API基础URL”",
                                  "Please set \"Embedding API URL\" or \"API Base URL\" in API settings"));
        co_return;
    }
    StorageService storage(Preferences::instance());

    // Stays 0 when the size cannot be had. Zero passes both size checks below, and the bound in
    // readChunks then still holds back a book that is too large.
    qint64 size = 0;
    try {
        size = co_await storage.knowledgeBooks().getFileSize(fileName);
    } catch (const std::exception &e) {
        qWarning().noquote() << "KnowledgeBookVectorizer - size of the book unknown, taken as 0:" << e.what();
    }
    if (!ctx.page) co_return;
    // A book beyond what a run can hold is refused before anything is asked or read.
    if (size > kMaxBookBytes) {
        ToastUtils::showError(L("向量化失败: ", "Vectorizing failed: ") + tooLargeText(size));
        co_return;
    }
    if (size > kLargeFileBytes) {
        // Two decimals, so 1536000 bytes reads as 1500.00.
        const QString kb = QString::number(double(size) / 1024.0, 'f', 2);
        const bool go = co_await DialogAwait::ask(
            dialogParent(ctx.page), QStringLiteral("VectorizeLargeFile"), L("文件较大", "File too large"),
            L("该文件大小为 %1 KB，向量化可能需要较长时间。建议将文件拆分为多个小文件。是否继续？",
              "The file size is %1 KB, vectorization may take a long time. Do you want to continue?")
                .arg(kb),
            L("取消", "Cancel"), L("继续", "Continue"));
        if (!go || !ctx.page) co_return;
    }

    // Stays false when the state cannot be read; the run then goes on without the question about
    // vectorising again.
    bool vectorized = false;
    try {
        vectorized = co_await storage.knowledgeBooks().isVectorized(fileName);
    } catch (const std::exception &e) {
        qWarning().noquote() << "KnowledgeBookVectorizer - vectorised state unknown:" << e.what();
    }
    if (!ctx.page) co_return;
    if (vectorized) {
        const bool again = co_await DialogAwait::ask(
            dialogParent(ctx.page), QStringLiteral("VectorizeAgain"), L("文件已向量化", "File already vectorized"),
            L("该文件已经向量化，是否重新向量化？",
              "The file has already been vectorized, do you want to re-vectorize it?"),
            L("取消", "Cancel"), L("重新向量化", "Re-vectorize"));
        if (!again || !ctx.page) co_return;
    }

    // The dialog opens before the book is read and cut, both on the thread pool, so the window
    // shows it and goes on drawing while they run.
    QPointer<VectorizeProgressDialog> progress = new VectorizeProgressDialog(dialogParent(ctx.page));
    progress->show();
    // Holds the weak pointer by reference, so it may be called after the dialog is gone. It must
    // not be kept beyond this coroutine, whose frame owns that pointer.
    const auto closeProgress = [&progress] {
        if (progress) progress->finish();
    };

    VectorizationService::Chunking chunking;
    try {
        chunking = co_await readChunks(fileName);
    } catch (const std::exception &e) {
        closeProgress();
        if (ctx.page) ToastUtils::showError(L("向量化失败: ", "Vectorizing failed: ") + errorText(e));
        co_return;
    }
    // A dialog that is gone ends the run just as a lost page does, before any embedding is
    // requested.
    if (!ctx.page || !progress) {
        closeProgress();
        co_return;
    }
    // Both values are taken now because the chunks are moved away before saving, while the closing
    // message still needs the mode and the count.
    const bool separatorMode = chunking.separatorMode;
    const qsizetype chunkCount = chunking.chunks.size();

    const QString shortMode = separatorMode ? L("使用自定义分隔符(===[Kovra]===)分段",
                                                "Use custom separator (===[Kovra]===) for segmentation")
                                            : L("按自然语言分段", "Use natural language segmentation");
    const QString longMode =
        separatorMode ? L("使用自定义分隔符(===[Kovra]===)分段，每段最大3000字符",
                          "Use custom separator (===[Kovra]===) for segmentation, each segment is up to 3000 characters")
                      : L("按自然语言分段，每段约500字符",
                          "Use natural language segmentation, each segment is approximately 500 characters");

    progress->start(int(chunkCount), shortMode);
    const QPointer<QWidget> page = ctx.page;
    // Connected before the request below, so its first counts are not missed. With the dialog as
    // receiver, Qt drops the connection when the dialog is destroyed, and the lambda holds its own
    // weak pointers instead of references into this frame.
    QObject::connect(&VectorizationService::progressStream(), &VectorizationProgress::progress, progress.data(),
                     [progress, page](int count) {
                         if (progress && page) progress->setProcessed(count);
                     });

    const Json &config = ctx.apiConfig;
    const VectorizationService service(embeddingApiKey(config), embeddingBaseUrl(config),
                                       configText(config, "embeddingModel"));
    // The page is not tested between these steps, so a run that has got this far still saves its
    // vectors after the page is gone.
    try {
        std::vector<Vector> vectors = co_await service.getEmbeddings(chunking.chunks);
        // With 10 segments and 9 vectors this throws with "9/10" in the text, before anything is
        // saved. A surplus of vectors is let through.
        if (vectors.size() < size_t(chunkCount))
            throw std::runtime_error(L("嵌入结果少于分段: %1/%2", "Fewer embeddings than segments: %1/%2")
                                         .arg(qsizetype(vectors.size()))
                                         .arg(chunkCount)
                                         .toStdString());
        // The records of a large book are built and written on the pool; the chunks and the
        // vectors are let go there too.
        Json segments = co_await VectorizationService::segmentsOnPool(std::move(chunking.chunks), std::move(vectors));
        co_await storage.knowledgeBooks().saveVectorizedContent(fileName, std::move(segments));
    } catch (const std::exception &e) {
        closeProgress();
        if (ctx.page) ToastUtils::showError(L("向量化失败: ", "Vectorizing failed: ") + errorText(e));
        co_return;
    }
    closeProgress();
    if (!ctx.page) co_return;
    // The callback may be empty. The vectors are already saved here, so a failed reload is only
    // logged and the completion message still appears.
    if (ctx.reloadBooks) {
        try {
            co_await ctx.reloadBooks();
        } catch (const std::exception &e) {
            qWarning().noquote() << "KnowledgeBookVectorizer - reloading the book list failed:" << e.what();
        }
    }
    if (!ctx.page) co_return;
    ToastUtils::showInfo(L("向量化完成，%1分段，共%2段", "Vectorizing completed, %1 segmentation, total %2 segments")
                             .arg(longMode)
                             .arg(chunkCount));
}

QString KnowledgeBookVectorizer::previewTitle(const QString &fileName, int segments) {
    return L("向量内容预览 - %1 (共%2段)", "Vector content preview - %1 (total %2 segments)").arg(fileName).arg(segments);
}

// Shortens the stored segments for display. Only the first kPreviewSegments are kept, while the
// count in the title covers them all.
QString KnowledgeBookVectorizer::previewBody(const Json &segments) {
    Json reduced = Json::array();
    int shown = 0;
    for (const Json &segment : segments) {
        if (shown++ >= kPreviewSegments) break;
        Json r = Json::object();
        const QString content = str(segment, "content");
        // Exactly 50 characters stay whole; 51 become the first 50 followed by dots.
        r["content"] = fromQString(content.size() > 50 ? content.left(50) + QStringLiteral("...") : content);
        // A segment without embeddings shows an empty list, and a value that is not a list is
        // shown as it is.
        Json vector = segment.is_object() && segment.contains("embeddings") ? segment["embeddings"] : Json::array();
        if (vector.is_array() && vector.size() > 3) {
            // Four or more numbers are cut to three and a marker: [0.1, 0.2, 0.3, 0.4] becomes
            // [0.1, 0.2, 0.3, "..."].
            Json cut = Json::array();
            for (size_t i = 0; i < 3; ++i) cut.push_back(vector[i]);
            cut.push_back("...");
            vector = std::move(cut);
        }
        r["embeddings"] = std::move(vector);
        reduced.push_back(std::move(r));
    }
    return dumpJson(reduced, true);
}

// The page pointer is used only to make the dialog, before the coroutine first waits, so a page
// destroyed later is not touched here. The prefix names the parts: "VectorPreview" gives
// VectorPreviewTitle, VectorPreviewBody and VectorPreviewClose.
QCoro::Task<> KnowledgeBookVectorizer::showText(QWidget *page, QString name, QString prefix, QString title, QString text) {
    const DialogFrame::Frame frame = DialogFrame::make(page, name, title);
    frame.dialog->resize(560, 520);
    frame.heading->setObjectName(prefix + QStringLiteral("Title"));
    frame.heading->setWordWrap(true);
    // A long paragraph is laid out in pieces, as in the book's form.
    auto *body = new LongTextEdit(frame.dialog);
    body->setObjectName(prefix + QStringLiteral("Body"));
    body->setReadOnly(true);
    body->setLongText(text);
    frame.column->addWidget(body, 1);
    frame.addButton(prefix + QStringLiteral("Close"), L("关闭", "Close"), QDialog::Rejected);
    co_await DialogAwait::show(frame.dialog);
}

QCoro::Task<> KnowledgeBookVectorizer::runPreview(Context ctx, QString fileName) {
    StorageService storage(Preferences::instance());
    // A state that cannot be read counts as not vectorised, so the preview ends with the warning
    // below.
    bool vectorized = false;
    try {
        vectorized = co_await storage.knowledgeBooks().isVectorized(fileName);
    } catch (const std::exception &e) {
        qWarning().noquote() << "KnowledgeBookVectorizer - vectorised state unknown:" << e.what();
    }
    if (!ctx.page) co_return;
    if (!vectorized) {
        ToastUtils::showWarning(L("该文件尚未向量化，是否立即开始向量化？",
                                  "The file has not been vectorized, do you want to start vectorization now?"));
        co_return;
    }
    VectorChunks chunks;
    try {
        chunks = co_await storage.knowledgeBooks().readVectorizedContent(fileName);
        // The whole list is checked first: a null result, a value that is not a list or a single
        // entry that is not an object fails the preview, and no dialog opens.
        if (!chunks || !chunks->is_array()) throw std::runtime_error("not a list of segments");
        for (const Json &segment : *chunks)
            if (!segment.is_object()) throw std::runtime_error("not a list of segments");
    } catch (const std::exception &e) {
        if (ctx.page)
            ToastUtils::showError(L("读取向量内容失败：", "Failed to read vector content: ") +
                                  withoutStorePrefix(errorText(e)));
        co_return;
    }
    if (!ctx.page) co_return;

    co_await showText(ctx.page, QStringLiteral("VectorPreviewDialog"), QStringLiteral("VectorPreview"),
                      previewTitle(fileName, int(chunks->size())), previewBody(*chunks));
}
