// Role pictures: free names in the documents folder, the active configuration, and the AI
// avatar against a local image server (exact request body, download, inline data, failures).
#include "Fakes.h"
#include "FileSizeLimit.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/DataRoot.h"
#include "services/roles/RolePictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Builds a configuration that passes the generator's own checks: a key, an image model and a base
// address on the local server. Passing an empty key gives the case without one. The generator
// appends its path to the base, so "/v1" here is why the tests register their routes under
// "/v1/images/generations".
Json config(const FakeHttpServer &server, const QString &key = TestKit::markerSecret(1)) {
    Json c = Json::object();
    c["id"] = "c1";
    c["isActive"] = "true";
    c["apiKey"] = fromQString(key);
    c["apiBaseUrl"] = fromQString(server.url(QStringLiteral("/v1")).toString());
    c["imageModel"] = "img-1";
    return c;
}
// A file that cannot be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file exists.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The toast the editor shows for a failed generation.
QString toastOf(QCoro::Task<QString> task) {
    try {
        // The picture's path is dropped, since only the failure matters here.
        TestKit::wait(std::move(task));
    } catch (const std::exception &e) {
        return RolePictures::generateFailureToast(RolePictures::errorText(e));
    }
    // A generation that succeeds gives an empty toast, so a case that expects a failure text
    // cannot pass by accident.
    return {};
}
} // namespace

// Runs the copy, configuration and generation functions in isolated cases. One server lives for
// the whole class, while init() gives each case a new home, no leftover generated pictures, no
// routes and no recorded requests. Copies land in the home folder and generated pictures in the
// temporary root, so both places are checked for files that should not be there.
class TestRolePictures : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    // Set by init() before each case, and the folder where copyToDocuments() is expected to put
    // its files.
    QString m_home;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    void init() {
        m_home = TestKit::freshHome();
        QDir temp(DataRoot::temporaryRoot());
        // Generated pictures lie in the temporary root, and several cases expect to find none
        // there, so those of earlier cases or runs have to go first.
        for (const QString &f : temp.entryList({"generated_avatar_*"}, QDir::Files)) temp.remove(f);
        m_server.clearRoutes();
        // Needed by the cases that take the first recorded request or expect that none was sent.
        m_server.clearRequests();
        // chineseTexts() leaves the language on Chinese, and the other cases compare English
        // texts.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void copiesGetFreeNames() {
        const QString src = m_home + QStringLiteral("/in.png");
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PNGDATA");
        f.close();
        // The file name carries milliseconds: 1700000000000000 microseconds become 1700000000000.
        // The clock is set once for both copies, so the second finds that name taken and moves on
        // to 1700000000001.
        TestKit::clock().setMicros(1700000000000000LL);
        const QString a = RolePictures::copyToDocuments(src, QStringLiteral("avatar_"));
        const QString b = RolePictures::copyToDocuments(src, QStringLiteral("avatar_"));
        // The name ends in .jpg although the source is a .png; the bytes are copied unchanged.
        QCOMPARE(QFileInfo(a).fileName(), QStringLiteral("avatar_1700000000000.jpg"));
        QCOMPARE(QFileInfo(b).fileName(), QStringLiteral("avatar_1700000000001.jpg"));
        QCOMPARE(QFileInfo(a).absolutePath(), QFileInfo(m_home).absoluteFilePath());
        QCOMPARE(readAll(b), QByteArray("PNGDATA"));
        // A missing source is an exception, not an empty path.
        QVERIFY_THROWS_EXCEPTION(std::exception, RolePictures::copyToDocuments(m_home + "/missing.png", "avatar_"));
    }

    // A write that stops short (full disk) is reported and leaves no cut picture behind; the
    // pictures are smaller than a write buffer, so a buffered write would not see the failure.
    void failedWritesLeaveNoPicture() {
        // 4000 bytes exceed the limit of 1024 set below, so neither the copy nor the download can
        // be written in full. The source itself is written before the limit applies.
        const QByteArray picture(4000, 'p');
        const QString src = m_home + QStringLiteral("/in.png");
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(picture);
        f.close();
        m_server.on("POST", "/v1/images/generations",
                    Response::json("{\"data\":[{\"url\":\"" + m_server.url("/files/p.png").toString().toUtf8() + "\"}]}"));
        m_server.on("GET", "/files/p.png", Response::text(picture, 200, "image/png"));
        QString copyError;
        QString toast;
        {
            // The limit holds only inside this block. Both errors are kept in strings and checked
            // after it has ended.
            const TestKit::FileSizeLimit limit(1024);
            try {
                RolePictures::copyToDocuments(src, QStringLiteral("avatar_"));
            } catch (const std::exception &e) {
                copyError = QString::fromUtf8(e.what());
            }
            toast = toastOf(RolePictures::generateAvatar(config(m_server), "p", "1024x1024"));
        }
        QVERIFY2(copyError.startsWith("Cannot write " + m_home + "/avatar_"), qPrintable(copyError));
        // The pattern leaves out in.png, which stays in the same folder and must still be whole.
        QCOMPARE(QDir(m_home).entryList({"avatar_*"}, QDir::Files), QStringList());
        QCOMPARE(readAll(src), picture);
        QVERIFY2(
            toast.startsWith("Generate image failed: Cannot write " + DataRoot::temporaryRoot() + "/generated_avatar_"),
            qPrintable(toast));
        QCOMPARE(QDir(DataRoot::temporaryRoot()).entryList({"generated_avatar_*"}, QDir::Files), QStringList());
    }

    void activeConfig() {
        // The entry flagged "true" wins over an earlier one. A list without a flagged entry falls
        // back to its entry "a", and an empty list gives an empty value instead of an error.
        const Json list = Json::parse(
            "[{\"id\":\"a\",\"isActive\":\"false\"},{\"id\":\"b\",\"isActive\":\"true\",\"imageModel\":\"m\"}]");
        QCOMPARE(RoleRecordText(RolePictures::activeConfig(list)), QStringLiteral("b"));
        QCOMPARE(RoleRecordText(RolePictures::activeConfig(Json::parse("[{\"id\":\"a\"}]"))), QStringLiteral("a"));
        QVERIFY(RolePictures::activeConfig(Json::array()).empty());
        QVERIFY(RolePictures::hasImageModel(RolePictures::activeConfig(list)));
        // An empty model name counts as no model, just like a missing field.
        QVERIFY(!RolePictures::hasImageModel(Json::parse("{\"id\":\"a\",\"imageModel\":\"\"}")));
        QVERIFY(!RolePictures::hasImageModel(Json::object()));
    }

    void urlReplyIsDownloaded() {
        m_server.on("POST", "/v1/images/generations",
                    Response::json("{\"data\":[{\"url\":\"" + m_server.url("/files/p.png").toString().toUtf8() + "\"}]}"));
        m_server.on("GET", "/files/p.png", Response::text("PICTURE", 200, "image/png"));
        // One call makes two requests: the POST returns an address, and the GET on that address
        // fetches the bytes that end up in the file.
        const QString path = TestKit::wait(RolePictures::generateAvatar(config(m_server), "a cat", "1024x1792"));
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("generated_avatar_")));
        QVERIFY(path.endsWith(QStringLiteral(".jpg")));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(DataRoot::temporaryRoot()).absoluteFilePath());
        QCOMPARE(readAll(path), QByteArray("PICTURE"));
        // The first request is the POST; the last one would be the download.
        const auto post = m_server.requests().first();
        // The body is compared byte for byte, so the order prompt, model, size is part of the
        // check.
        QCOMPARE(post.body, QByteArray("{\"prompt\":\"a cat\",\"model\":\"img-1\",\"size\":\"1024x1792\"}"));
        QCOMPARE(post.header("Authorization"), "Bearer " + TestKit::markerSecret(1).toUtf8());
    }

    void imageKeyAndAddressWin() {
        // The general key is empty and the general address points away from the test server, so
        // the call succeeds only if both image fields are used instead.
        Json c = config(m_server, QString());
        c["imageApiKey"] = fromQString(TestKit::markerSecret(2));
        c["apiBaseUrl"] = "http://127.0.0.1:1/unused";
        // The trailing slash must not be doubled when the path is appended: "/img/" has to give
        // "/img/images/generations".
        c["imageApiUrl"] = fromQString(m_server.url(QStringLiteral("/img/")).toString());
        // The base64 text decodes to "INLINE". No file route is registered, as inline data needs
        // no download.
        m_server.on("POST", "/img/images/generations", Response::json("{\"data\":[{\"b64_json\":\"SU5MSU5F\"}]}"));
        const QString path = TestKit::wait(RolePictures::generateAvatar(c, "p", "1024x1024"));
        QCOMPARE(readAll(path), QByteArray("INLINE"));
        QCOMPARE(m_server.lastRequest().header("Authorization"), "Bearer " + TestKit::markerSecret(2).toUtf8());
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no picture") << QByteArray("{\"data\":[{\"revised_prompt\":\"x\"}]}") << 200
                                    << "Generate image failed: Exception: Generate image failed by no valid image url";
        // An empty list and an entry without a picture end in the same message.
        QTest::newRow("empty data") << QByteArray("{\"data\":[]}") << 200
                                    << "Generate image failed: Exception: Generate image failed by no valid image url";
        // The capitals show that the match ignores case. This toast replaces the whole message,
        // without the usual prefix.
        QTest::newRow("invalid token") << QByteArray("{\"error\":\"INVALID TOKEN\"}") << 401
                                       << "API key invalid, please check if the API key is correct and matches the supplier";
        // The reply itself succeeds, but its address is refused because of its scheme, which the
        // message names.
        QTest::newRow("not a web address") << QByteArray("{\"data\":[{\"url\":\"file:///etc/passwd\"}]}") << 200
                                           << "Generate image failed: Unsupported address (file): only http and https "
                                              "addresses are requested";
    }
    void failures() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, toast);
        m_server.on("POST", "/v1/images/generations", Response::json(reply, status));
        QCOMPARE(toastOf(RolePictures::generateAvatar(config(m_server), "p", "1024x1024")), toast);
        // A failed generation must not leave a file behind, whichever step failed.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"generated_avatar_*"}).isEmpty());
    }

    void missingKeyOrModel() {
        QCOMPARE(toastOf(RolePictures::generateAvatar(config(m_server, QString()), "p", "1024x1024")),
                 QStringLiteral("Generate image failed: Exception: Please set API key before using"));
        // The key is valid here, so the check of the model is the one that stops the call.
        Json c = config(m_server);
        c["imageModel"] = "";
        QCOMPARE(toastOf(RolePictures::generateAvatar(c, "p", "1024x1024")),
                 QStringLiteral("Generate image failed: Exception: No valid image model config"));
        // Both checks come before the network: no request may have reached the server.
        QCOMPARE(m_server.requests().size(), 0);
    }

    void keyNeverInTheToast() {
        // The server echoes the key in its error text, as the reply could otherwise not bring it
        // into the toast.
        m_server.on("POST", "/v1/images/generations",
                    Response::json("{\"error\":\"bad key " + TestKit::markerSecret(1).toUtf8() + "\"}", 500));
        const QString toast = toastOf(RolePictures::generateAvatar(config(m_server), "p", "1024x1024"));
        // Proves that there is a toast at all; an empty one would pass the next check without
        // testing anything.
        QVERIFY(toast.startsWith(QStringLiteral("Generate image failed: ")));
        QVERIFY(!toast.contains(TestKit::markerSecret(1)));
    }

    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(toastOf(RolePictures::generateAvatar(config(m_server, QString()), "p", "1024x1024")),
                 QStringLiteral("生成头像失败: Exception: 请先到「设置」→「API设置」处左滑设置卡片填写API密钥"));
        // Feeds the error text in directly, so the translated key message is checked without a
        // request.
        QCOMPARE(RolePictures::generateFailureToast(QStringLiteral("x invalid token")),
                 QStringLiteral("API密钥无效，请核查API密钥是否正确、是否和供应商匹配"));
    }

private:
    // Gives the id of a record, or an empty string if it has none, which lets a wrong choice show
    // up as a plain text difference. It stands outside the private slots, so Qt Test does not run
    // it as a case.
    static QString RoleRecordText(const Json &c) {
        return c.contains("id") ? toQString(c["id"].get<std::string>()) : QString();
    }
};

KOVRA_TEST_MAIN(TestRolePictures)
#include "tst_role_pictures.moc"
