/*
 * Fetches one card address and handles the reply by its content type: a PNG body goes through
 * keepPicture into the documents folder, a JSON body through the parser, so a Result has one of
 * its two fields filled. Failures raised here are RoleErrors with text for the user, except a JSON
 * parse failure, which is a std::runtime_error. The only shared state is the test time-out.
 */
#include "services/cards/CardDownload.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/DataRoot.h"
#include "services/http/HttpClient.h"
#include "services/roles/RolePictures.h"
#include "services/storage/StorageFiles.h"
#include "utils/cards/CardJson.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace CardDownload {

namespace {

int g_timeoutMs = 0;

QByteArray contentTypeOf(const HttpResponse &response) {
    // Header names are case-insensitive in HTTP; the first match counts.
    for (const auto &[name, value] : response.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) return value;
    return {};
}

QString cannotGet(int status) {
    return L("无法从URL获取数据: ", "Cannot get data from URL: ") + QString::number(status);
}

// The body through a unique temporary file (removed when done) into a new
// "imported_<ms>.png" of the documents folder.
QString keepPicture(const QByteArray &body) {
    const QString tempRoot = DataRoot::temporaryRoot();
    QTemporaryFile temp(tempRoot + QStringLiteral("/card_import_XXXXXX.png"));
    const auto failed = [] { return RoleError(L("临时文件创建失败", "Temporary file creation failed")); };
    if (tempRoot.isEmpty() || !temp.open()) throw failed();
    // The flush pushes buffered bytes out now, so a full disk shows up here and not as a truncated
    // picture later.
    if (temp.write(body) != body.size() || !temp.flush()) throw failed();
    // Closing does not delete the file; that happens when temp goes out of scope, after the copy
    // below.
    temp.close();
    if (!QFileInfo(temp.fileName()).isFile()) throw failed();
    const QString folder = DataRoot::documentsRoot();
    StorageFiles::ensureFolder(folder);
    const QString target = RolePictures::freeFileName(folder, QStringLiteral("imported_"), QStringLiteral(".png"));
    StorageFiles::copyAtomically(temp.fileName(), target);
    return target;
}

} // namespace

void setTimeoutMsForTests(int ms) { g_timeoutMs = ms; }

QCoro::Task<Result> fetch(QString address) {
    const QUrl url(address.trimmed());
    if (!Http::isAllowedUrl(url))
        throw RoleError(L("只能导入 http 和 https 地址", "Only http and https addresses can be imported"));
    HttpRequest request;
    request.url = url;
    request.timeoutMs = g_timeoutMs > 0 ? g_timeoutMs : kTimeoutMs;
    request.anyOriginRedirects = kRedirects;
    request.maxBodyBytes = kMaxBytes;
    HttpResponse response;
    try {
        response = co_await Http::send(std::move(request));
    } catch (const HttpError &e) {
        qWarning().noquote() << "CardDownload - the request failed:" << redactSecrets(e.message());
        // Checked before the general case, whose status number would not tell the user that size
        // was the reason.
        if (e.bodyTooLarge()) throw RoleError(L("下载内容超过 64 MB", "Download larger than 64 MB"));
        throw RoleError(cannotGet(e.status()));
    }
    // Other success codes, such as 204, are refused too.
    if (response.status != 200) throw RoleError(cannotGet(response.status));

    const QByteArray type = contentTypeOf(response);
    Result result;
    // A substring test, so parameters after the type are accepted, as in "application/json;
    // charset=utf-8" below.
    if (type.contains("image/png")) {
        result.pngFile = keepPicture(response.body);
        co_return result;
    }
    if (type.contains("application/json")) {
        QString error;
        result.json = CardJson::parse(response.body, &error);
        if (!result.json) throw std::runtime_error(error.toStdString());
        co_return result;
    }
    // The server chooses this text, so at most 200 bytes of it reach the message; without the
    // header it is empty.
    throw RoleError(L("不支持的文件类型: ", "Unsupported file type: ") + QString::fromLatin1(type.left(200)));
}

} // namespace CardDownload
