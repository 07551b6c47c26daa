// A library that looks like ONNX Runtime 1.29.0: its API base reports that version and hands
// out no table.
#include "services/vad/OrtAbi.h"

namespace {
const OrtApi *noApi(uint32_t) noexcept { return nullptr; }
const char *version() noexcept { return "1.29.0"; }
const OrtApiBase base{noApi, version};
} // namespace

extern "C" __attribute__((visibility("default"))) const OrtApiBase *OrtGetApiBase() noexcept { return &base; }
