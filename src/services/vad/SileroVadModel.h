#pragma once
// The Silero voice-activity model (version 5) on ONNX Runtime, as the file declares it: inputs
// `input` float32 [1, 576], `state` float32 [2, 1, 128] and `sr` int64 16000; outputs `output`
// [1, 1] (the speech probability) and `stateN`. One session with one intra-op and one inter-op
// thread, loaded once per process per model file and shared by every detector (all run on the
// event loop). The tensors lie over the model's own buffers, made once.

#include "services/vad/VadModelRunner.h"

#include <QString>
#include <array>
#include <cstdint>

struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
class OnnxRuntime;

class SileroVadModel : public VadModelRunner {
public:
    // The model of the asset (default "vad/silero_vad_v5.onnx"), loaded at first use. Throws
    // VadError: the runtime's failures (see OnnxRuntime::instance), "Voice-activity model
    // missing: …" when the file is absent, "Voice-activity model cannot be loaded: …" or
    // "… does not run: …" when the runtime refuses it (a trial run over silence is made once).
    static SileroVadModel &shared(const QString &modelAsset = QStringLiteral("vad/silero_vad_v5.onnx"));

    float run(const float *input, float *state) override;

    // Reads the model from this file instead of the asset ("" restores it).
    static void setModelPathForTests(const QString &path);

private:
    SileroVadModel(const OnnxRuntime &runtime, const QString &path);

    const OnnxRuntime &m_runtime;
    OrtSession *m_session = nullptr;
    OrtMemoryInfo *m_memory = nullptr;
    std::array<float, kInput> m_input{};
    std::array<float, kState> m_state{};
    int64_t m_sampleRate = 16000;
    OrtValue *m_inputValue = nullptr;
    OrtValue *m_stateValue = nullptr;
    OrtValue *m_rateValue = nullptr;
};
