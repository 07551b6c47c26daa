#pragma once
// The vectorise and preview actions of one knowledge book, as the library page runs them
// with its active API configuration and its list reload. Dialogs are modal over the page's
// window. When the page is gone after a wait, the run stops without showing anything.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class KnowledgeBookVectorizer {
public:
    static constexpr qint64 kLargeFileBytes = 10240;
    // The largest book a run takes: the largest a restore brings in. A run holds the text, its
    // chunks and their vectors at once; a larger book is refused before it is read.
    static constexpr qint64 kMaxBookBytes = 64LL << 20;
    static constexpr int kPreviewSegments = 10;

    // apiConfig: the page's active configuration as it was read when the page opened;
    // reloadBooks: the page's own list loading.
    KnowledgeBookVectorizer(QWidget *page, Json apiConfig, std::function<QCoro::Task<>()> reloadBooks);

    // True when the configuration has a non-empty embeddingModel.
    bool hasEmbeddingModel() const { return m_embeddingEnabled; }

    // Each action runs on its own copy of the page's state, so it outlives this object.
    QCoro::Task<> vectorizeBook(QString fileName) const;
    QCoro::Task<> previewVectorContent(QString fileName) const;

    // The endpoint of the configuration: key, base URL and model, each falling back as the
    // embedding keys say.
    static QString embeddingApiKey(const Json &config);
    static QString embeddingBaseUrl(const Json &config);

    // "This book is <size>, more than can be vectorized (<bound>). ..." (also Chinese).
    static QString tooLargeText(qint64 bytes);

    // The preview's title and body (the first segments, cut, as two-space JSON).
    static QString previewTitle(const QString &fileName, int segments);
    static QString previewBody(const Json &segments);
    // A text to read over the page's window, waited for: the dialog `name` with the title as
    // its heading "<prefix>Title", the text read-only in "<prefix>Body" and Close
    // "<prefix>Close". The library's file preview shows its file the same way.
    static QCoro::Task<> showText(QWidget *page, QString name, QString prefix, QString title, QString text);

private:
    struct Context {
        QPointer<QWidget> page;
        Json apiConfig;
        bool embeddingEnabled = false;
        std::function<QCoro::Task<>()> reloadBooks;
    };
    static QCoro::Task<> runVectorize(Context ctx, QString fileName);
    static QCoro::Task<> runPreview(Context ctx, QString fileName);

    Context m_ctx;
    bool m_embeddingEnabled = false;
};
