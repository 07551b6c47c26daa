/*
 * Loads the ONNX Runtime library, checks it and makes one environment from it. instance() looks up
 * the path in a map of loaded runtimes, and on a miss goes through file, symbol, version, API
 * table and environment in that order, storing the result only once all of them succeed. check()
 * then turns the statuses of later API calls into VadError. The path override and the map are
 * statics without a lock, so calls must not overlap across threads.
 */
#include "services/vad/OnnxRuntime.h"

#include "platform/Assets.h"
#include "services/vad/OrtAbi.h"
#include "services/vad/VadError.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <dlfcn.h>

namespace {

QString &overridePath() {
    static QString path;
    return path;
}

// Loaded runtimes by library path; never released (the runtime lives as long as the process).
QHash<QString, const OnnxRuntime *> &loaded() {
    static QHash<QString, const OnnxRuntime *> runtimes;
    return runtimes;
}

QString libraryPath() {
    if (!overridePath().isEmpty()) return overridePath();
    return Assets::path(QString::fromLatin1(OnnxRuntime::kLibraryAsset));
}

[[noreturn]] void missing(const QString &why) { throw VadError(QStringLiteral("OrtGetApiBase not available: ") + why); }

} // namespace

OnnxRuntime::OnnxRuntime(const OrtApi *api, OrtEnv *env, QString version)
    : m_api(api), m_env(env), m_version(std::move(version)) {}

void OnnxRuntime::setLibraryPathForTests(const QString &path) { overridePath() = path; }

const OnnxRuntime &OnnxRuntime::instance() {
    const QString path = libraryPath();
    // An unknown path gives null and falls through to loading. A runtime already loaded is
    // returned even if its file has gone since.
    if (const OnnxRuntime *runtime = loaded().value(path)) return *runtime;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        missing(QStringLiteral("the ONNX Runtime library is missing (%1)")
                    .arg(path.isEmpty() ? QString::fromLatin1(kLibraryAsset) : path));

    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // some later call.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears the error it returns and may give null, so it is read once and tested.
        const char *reason = dlerror();
        missing(QStringLiteral("cannot load %1: %2").arg(path, QString::fromLocal8Bit(reason ? reason : "unknown")));
    }
    // From here on a failure unloads the library again.
    const auto fail = [handle](const QString &why) {
        dlclose(handle);
        missing(why);
    };
    auto getApiBase = reinterpret_cast<OrtGetApiBaseFunction>(dlsym(handle, "OrtGetApiBase"));
    if (!getApiBase) fail(QStringLiteral("%1 exports no such symbol").arg(path));
    const OrtApiBase *base = getApiBase();
    if (!base || !base->GetVersionString || !base->GetApi) fail(QStringLiteral("%1 gives no API base").arg(path));
    const char *reported = base->GetVersionString();
    // Copied into a QString before fail() can unload the library that the text comes from.
    const QString version = QString::fromLatin1(reported ? reported : "");
    // The match is exact: "1.30.1" would be refused too.
    if (version != QLatin1String(kRequiredVersion))
        fail(QStringLiteral("ONNX Runtime %1 found, %2 required").arg(version, QLatin1String(kRequiredVersion)));
    const OrtApi *api = base->GetApi(kApiVersion);
    if (!api) fail(QStringLiteral("ONNX Runtime %1 gives no API version %2").arg(version).arg(kApiVersion));

    OrtEnv *env = nullptr;
    if (OrtStatus *status = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "kovra-vad", &env)) {
        const QString message = QString::fromUtf8(api->GetErrorMessage(status));
        api->ReleaseStatus(status);
        throw VadError(QStringLiteral("ONNX Runtime environment failed: ") + message);
    }
    const auto *runtime = new OnnxRuntime(api, env, version);
    loaded().insert(path, runtime);
    return *runtime;
}

void OnnxRuntime::check(OrtStatus *status, const QString &what) const {
    if (!status) return;
    // The message belongs to the status, so it is copied before the release.
    const QString message = QString::fromUtf8(m_api->GetErrorMessage(status));
    m_api->ReleaseStatus(status);
    throw VadError(what + QStringLiteral(": ") + message);
}
