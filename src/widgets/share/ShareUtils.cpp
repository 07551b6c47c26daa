/*
 * Shares through a replaceable backend, which is the dialog by default, and logs failures before
 * passing them on. Both calls fetch the backend when they run, so a replacement applies from the
 * next share.
 */
#include "widgets/share/ShareUtils.h"

#include "core/FireAndForget.h"
#include "platform/Replaceable.h"
#include "widgets/share/ShareDialog.h"

#include <QDebug>

namespace {
using Slot = Replaceable<ShareBackend, DialogShareBackend>;
} // namespace

ShareBackend &ShareUtils::backend() { return Slot::get(); }
void ShareUtils::replaceBackend(std::unique_ptr<ShareBackend> backend) { Slot::replace(std::move(backend)); }

QCoro::Task<ShareResult> ShareUtils::shareText(QString text, QString subject) {
    try {
        co_return co_await backend().shareText(text, subject);
    } catch (...) {
        qWarning().noquote() << "ShareUtils.shareText - sharing failed:" << describeException(std::current_exception());
        throw;
    }
}

QCoro::Task<ShareResult> ShareUtils::shareFiles(QList<ShareFile> files, QString subject, QString text) {
    QList<ShareBackend::Item> items;
    for (const auto &file : files) items << ShareBackend::Item{file.path, file.mimeType};
    // co_await is not allowed inside a catch handler, so the exception is stored here and the text
    // fallback runs after the handler has ended.
    std::exception_ptr failure;
    try {
        co_return co_await backend().shareFiles(items, subject, text);
    } catch (...) {
        failure = std::current_exception();
    }
    qWarning().noquote() << "ShareUtils.shareFiles - sharing the files failed:" << describeException(failure);
    // Without a text there is nothing to fall back on, so the caller gets the original file error.
    if (text.isEmpty()) std::rethrow_exception(failure);
    try {
        co_return co_await backend().shareText(text, subject);
    } catch (...) {
        qWarning().noquote() << "ShareUtils.shareFiles - sharing the text failed:"
                             << describeException(std::current_exception());
        throw;
    }
}
