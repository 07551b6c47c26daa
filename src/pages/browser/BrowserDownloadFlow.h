#pragma once
// What becomes of a browser download: a character card (JSON, or a PNG that holds one) is
// offered for import and opens in the role editor through the Roles tab's card import; any
// other file is saved into the documents folder ("Save success"). Each step throws on
// failure with a text the caller shows after "Download failed: ".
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

// Fetches the address (BrowserDownload::fetch) and processes the bytes: the name from the
// reply's Content-Disposition, else from the address; the media type given, else the reply's.
QCoro::Task<> handleDownloadRequest(QPointer<QWidget> context, BrowserDownload::Request request,
                                    std::optional<QString> mediaType);
QCoro::Task<> processDownloadedData(QPointer<QWidget> context, QByteArray bytes, QString fileName, QString mediaType);

} // namespace BrowserDownloadFlow
