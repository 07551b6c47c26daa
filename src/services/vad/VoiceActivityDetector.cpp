/*
 * Joins the microphone detector to the shared model; a failed model load throws from here.
 */
#include "services/vad/VoiceActivityDetector.h"

#include "services/vad/MicVoiceActivityDetector.h"
#include "services/vad/SileroVadModel.h"

std::unique_ptr<VoiceActivityDetector> VoiceActivityDetector::create() {
    return std::make_unique<MicVoiceActivityDetector>(SileroVadModel::shared());
}
