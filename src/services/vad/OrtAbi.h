#pragma once
// The part of ONNX Runtime's C interface that the voice-activity model uses, declared here so
// that the runtime can be loaded at run time (dlopen) without its headers. The entry point
// `OrtGetApiBase` hands out an `OrtApiBase`, whose `GetApi(version)` gives the table of
// function pointers `OrtApi`. The table's layout is the runtime's stable C ABI: entries keep
// their positions across versions and new ones are only appended, so the entries used here are
// declared at their documented positions and the ones in between are padding.

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtRunOptions;

enum OrtLoggingLevel : int {
    ORT_LOGGING_LEVEL_VERBOSE = 0,
    ORT_LOGGING_LEVEL_INFO = 1,
    ORT_LOGGING_LEVEL_WARNING = 2,
    ORT_LOGGING_LEVEL_ERROR = 3,
    ORT_LOGGING_LEVEL_FATAL = 4,
};

enum ONNXTensorElementDataType : int {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

enum OrtAllocatorType : int { OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeDefault = 0 };

// A null status is success; a status is released with ReleaseStatus.
using OrtStatusPtr = OrtStatus *;

struct OrtApi {
    void *createStatus;                                                                         // 0
    void *getErrorCode;                                                                         // 1
    const char *(*GetErrorMessage)(const OrtStatus *status) noexcept;                           // 2
    OrtStatusPtr (*CreateEnv)(OrtLoggingLevel level, const char *logId, OrtEnv **out) noexcept; // 3
    void *gap4to6[3];                                                                           // 4..6
    OrtStatusPtr (*CreateSession)(const OrtEnv *env, const char *modelPath, const OrtSessionOptions *options,
                                  OrtSession **out) noexcept; // 7
    void *createSessionFromArray;                             // 8
    OrtStatusPtr (*Run)(OrtSession *session, const OrtRunOptions *runOptions, const char *const *inputNames,
                        const OrtValue *const *inputs, size_t inputCount, const char *const *outputNames,
                        size_t outputCount, OrtValue **outputs) noexcept;                   // 9
    OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions **out) noexcept;                 // 10
    void *gap11to23[13];                                                                    // 11..23
    OrtStatusPtr (*SetIntraOpNumThreads)(OrtSessionOptions *options, int threads) noexcept; // 24
    OrtStatusPtr (*SetInterOpNumThreads)(OrtSessionOptions *options, int threads) noexcept; // 25
    void *gap26to48[23];                                                                    // 26..48
    OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo *info, void *data, size_t dataBytes,
                                                   const int64_t *shape, size_t shapeLength,
                                                   ONNXTensorElementDataType type, OrtValue **out) noexcept; // 49
    void *isTensor;                                                                                          // 50
    OrtStatusPtr (*GetTensorMutableData)(OrtValue *value, void **out) noexcept;                              // 51
    void *gap52to68[17];                                                                                     // 52..68
    OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType memType, OrtMemoryInfo **out) noexcept; // 69
    void *gap70to91[22];                                                // 70..91
    void (*ReleaseEnv)(OrtEnv *env) noexcept;                           // 92
    void (*ReleaseStatus)(OrtStatus *status) noexcept;                  // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo *info) noexcept;            // 94
    void (*ReleaseSession)(OrtSession *session) noexcept;               // 95
    void (*ReleaseValue)(OrtValue *value) noexcept;                     // 96
    void *gap97to99[3];                                                 // 97..99
    void (*ReleaseSessionOptions)(OrtSessionOptions *options) noexcept; // 100
};

struct OrtApiBase {
    const OrtApi *(*GetApi)(uint32_t version) noexcept;
    const char *(*GetVersionString)() noexcept;
};

using OrtGetApiBaseFunction = const OrtApiBase *(*)() noexcept;

} // extern "C"

// Positions checked at compile time (pointer-sized entries).
static_assert(offsetof(OrtApi, GetErrorMessage) == 2 * sizeof(void *));
static_assert(offsetof(OrtApi, CreateEnv) == 3 * sizeof(void *));
static_assert(offsetof(OrtApi, CreateSession) == 7 * sizeof(void *));
static_assert(offsetof(OrtApi, Run) == 9 * sizeof(void *));
static_assert(offsetof(OrtApi, CreateSessionOptions) == 10 * sizeof(void *));
static_assert(offsetof(OrtApi, SetIntraOpNumThreads) == 24 * sizeof(void *));
static_assert(offsetof(OrtApi, SetInterOpNumThreads) == 25 * sizeof(void *));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void *));
static_assert(offsetof(OrtApi, GetTensorMutableData) == 51 * sizeof(void *));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void *));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void *));
static_assert(offsetof(OrtApi, ReleaseValue) == 96 * sizeof(void *));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void *));
