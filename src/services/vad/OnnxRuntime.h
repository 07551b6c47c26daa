#pragma once
// ONNX Runtime, loaded at run time from the asset folder ("onnxruntime/libonnxruntime.so.1",
// dlopen with RTLD_NOW; no package code runs). Version "1.30.0" is required, then its API table
// of version 30. One runtime and one environment for the process, made at first use and kept
// until the process ends; a failed load is tried again by the next caller.

#include <QString>
#include <cstdint>

struct OrtApi;
struct OrtEnv;
struct OrtStatus;

class OnnxRuntime {
public:
    static constexpr const char *kRequiredVersion = "1.30.0";
    static constexpr uint32_t kApiVersion = 30;
    static constexpr const char *kLibraryAsset = "onnxruntime/libonnxruntime.so.1";

    // The process's runtime. Throws VadError: with a text containing "OrtGetApiBase" when the
    // library is missing or cannot be loaded, has no `OrtGetApiBase`, reports another version
    // or no API table; with the runtime's own message when its environment cannot be made.
    static const OnnxRuntime &instance();

    const OrtApi &api() const { return *m_api; }
    OrtEnv *env() const { return m_env; }
    QString version() const { return m_version; }

    // Throws VadError("<what>: <the status's message>") for a failed status (released here);
    // a null status is success.
    void check(OrtStatus *status, const QString &what) const;

    // Loads the library from this path instead of the asset folder ("" restores it). A
    // runtime loaded before stays loaded; the next instance() uses the path's own.
    static void setLibraryPathForTests(const QString &path);

private:
    OnnxRuntime(const OrtApi *api, OrtEnv *env, QString version);

    const OrtApi *m_api;
    OrtEnv *m_env;
    QString m_version;
};
