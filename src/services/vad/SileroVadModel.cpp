/*
 * Runs a voice-activity network through ONNX Runtime, one window per call. shared() keeps one
 * model per file path; the constructor builds the session, lays three input tensors over member
 * buffers and ends with a trial run. After that run() only copies new values into those buffers,
 * while the two output tensors are made anew in each call and released before it returns. Callers
 * share the buffers, so runs must not overlap, but the recurrent state is the caller's own, so
 * several streams can take turns on one model.
 */
#include "services/vad/SileroVadModel.h"

#include "platform/Assets.h"
#include "services/vad/OnnxRuntime.h"
#include "services/vad/OrtAbi.h"
#include "services/vad/VadError.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <utility>

namespace {

QString &overridePath() {
    static QString path;
    return path;
}

// Models by file; kept for the life of the process, like the runtime.
QHash<QString, SileroVadModel *> &models() {
    static QHash<QString, SileroVadModel *> loaded;
    return loaded;
}

// The order must match the inputs array in run(), which pairs names and values by position;
// likewise outputs[0] is the probability and outputs[1] the next state.
constexpr const char *kInputNames[] = {"input", "state", "sr"};
constexpr const char *kOutputNames[] = {"output", "stateN"};

} // namespace

void SileroVadModel::setModelPathForTests(const QString &path) { overridePath() = path; }

SileroVadModel &SileroVadModel::shared(const QString &modelAsset) {
    // Asked for first, so that a missing runtime is reported before a missing model file.
    const OnnxRuntime &runtime = OnnxRuntime::instance();
    const QString path = overridePath().isEmpty() ? Assets::path(modelAsset) : overridePath();
    if (SileroVadModel *model = models().value(path)) return *model;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw VadError(QStringLiteral("Voice-activity model missing: ") + (path.isEmpty() ? modelAsset : path));
    // A constructor that throws leaves nothing in the map, so the next call tries again.
    auto *model = new SileroVadModel(runtime, path);
    models().insert(path, model);
    return *model;
}

SileroVadModel::SileroVadModel(const OnnxRuntime &runtime, const QString &path) : m_runtime(runtime) {
    const OrtApi &api = runtime.api();
    OrtSessionOptions *options = nullptr;
    try {
        runtime.check(api.CreateSessionOptions(&options), QStringLiteral("Voice-activity model cannot be loaded"));
        // One thread each keeps the work on the calling thread, without a pool.
        runtime.check(api.SetIntraOpNumThreads(options, 1), QStringLiteral("Voice-activity model cannot be loaded"));
        runtime.check(api.SetInterOpNumThreads(options, 1), QStringLiteral("Voice-activity model cannot be loaded"));
        runtime.check(api.CreateSession(runtime.env(), QFile::encodeName(path).constData(), options, &m_session),
                      QStringLiteral("Voice-activity model cannot be loaded"));
        api.ReleaseSessionOptions(options);
        // Null keeps the catch block from releasing the options a second time if a later step
        // fails.
        options = nullptr;
        runtime.check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m_memory),
                      QStringLiteral("Voice-activity model cannot be loaded"));
        const int64_t inputShape[] = {1, kInput};
        // 2 × 1 × 128 is 256 values, which must equal kState, the size of the buffer below.
        const int64_t stateShape[] = {2, 1, 128};
        // The tensor borrows the buffer and does not copy it, so the model must stay at its
        // address. The length is in bytes: 576 floats are 2304.
        runtime.check(api.CreateTensorWithDataAsOrtValue(m_memory, m_input.data(), sizeof(float) * m_input.size(),
                                                         inputShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                         &m_inputValue),
                      QStringLiteral("Voice-activity model cannot be loaded"));
        runtime.check(api.CreateTensorWithDataAsOrtValue(m_memory, m_state.data(), sizeof(float) * m_state.size(),
                                                         stateShape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                         &m_stateValue),
                      QStringLiteral("Voice-activity model cannot be loaded"));
        // The length 0 passed below makes it a scalar; the one element only provides a valid
        // pointer.
        const int64_t scalarShape[] = {1}; // a scalar: no dimensions
        runtime.check(api.CreateTensorWithDataAsOrtValue(m_memory, &m_sampleRate, sizeof(m_sampleRate), scalarShape, 0,
                                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &m_rateValue),
                      QStringLiteral("Voice-activity model cannot be loaded"));
        // A model that loads but does not take these inputs fails here rather than at the first
        // frame of a call.
        std::array<float, kInput> silence{};
        // A throwaway state for run() to overwrite; the next run replaces what this one leaves in
        // the member buffers.
        std::array<float, kState> state{};
        run(silence.data(), state.data());
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so whatever was made is
        // released here; members still null were never made.
        if (options) api.ReleaseSessionOptions(options);
        if (m_inputValue) api.ReleaseValue(m_inputValue);
        if (m_stateValue) api.ReleaseValue(m_stateValue);
        if (m_rateValue) api.ReleaseValue(m_rateValue);
        if (m_memory) api.ReleaseMemoryInfo(m_memory);
        if (m_session) api.ReleaseSession(m_session);
        throw;
    }
}

float SileroVadModel::run(const float *input, float *state) {
    const OrtApi &api = m_runtime.api();
    std::copy(input, input + kInput, m_input.begin());
    std::copy(state, state + kState, m_state.begin());
    const OrtValue *inputs[] = {m_inputValue, m_stateValue, m_rateValue};
    // Null entries make the runtime allocate the outputs itself, and the caller then has to
    // release them.
    OrtValue *outputs[] = {nullptr, nullptr};
    const auto release = [&] {
        // Each entry is set to null as it is released, so a second call would do nothing.
        for (OrtValue *&v : outputs)
            if (v) api.ReleaseValue(std::exchange(v, nullptr));
    };
    try {
        m_runtime.check(api.Run(m_session, nullptr, kInputNames, inputs, 3, kOutputNames, 2, outputs),
                        QStringLiteral("Voice-activity model does not run"));
        void *probability = nullptr;
        void *next = nullptr;
        m_runtime.check(api.GetTensorMutableData(outputs[0], &probability),
                        QStringLiteral("Voice-activity model does not run"));
        m_runtime.check(api.GetTensorMutableData(outputs[1], &next), QStringLiteral("Voice-activity model does not run"));
        // Both results are read out before release(), since the pointers lead into the output
        // tensors. The caller's state is written only after every check has passed, so a failed
        // run leaves it as it was.
        const float p = *static_cast<const float *>(probability);
        const auto *nextState = static_cast<const float *>(next);
        std::copy(nextState, nextState + kState, state);
        release();
        return p;
    } catch (...) {
        release();
        throw;
    }
}
