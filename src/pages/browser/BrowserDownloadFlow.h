#pragma once
// What becomes of a browser download: a character card (JSON, or a PNG that holds one) is
// offered for import and opens in the role editor through the Roles tab's card import; any
// other file is saved into the documents folder ("Save success"). A PNG card's temporary copy
// (TemporaryPng) lasts as long as its import. Each step throws on failure with a text the
// caller shows after "Download failed: ".
#include "services/browser/BrowserDownload.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

namespace BrowserDownloadFlow {

// "Download failed: " / "下载失败: ".
QString failurePrefix();

// Adds the removal of the temporary PNG cards an earlier run left (TemporaryPng::removeLeftovers)
// to the start-up's idle warm-ups.
void registerFeature();

// Fetches the address (BrowserDownload::fetch) and processes the bytes: the name from the
// reply's Content-Disposition, else from the address; the media type given, else the reply's.
QCoro::Task<> handleDownloadRequest(QPointer<QWidget> context, BrowserDownload::Request request,
                                    std::optional<QString> mediaType);
QCoro::Task<> processDownloadedData(QPointer<QWidget> context, QByteArray bytes, QString fileName, QString mediaType);

} // namespace BrowserDownloadFlow
