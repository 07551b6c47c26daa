/*
 * Hands out players that share one libmpv core per factory: the core is fetched at the first
 * create() that needs it, reused by later ones and replaced once it has shut down. A maker set for
 * tests is asked first, even by factories that already exist.
 */
#include "services/voice/AudioPlayerFactory.h"

#include "services/voice/MpvAudioPlayer.h"
#include "services/voice/MpvCore.h"

namespace {

AudioPlayerFactory::Maker &testMaker() {
    static AudioPlayerFactory::Maker maker;
    return maker;
}

class MpvPlayers : public AudioPlayerFactory {
public:
    explicit MpvPlayers(bool ownCore) : m_ownCore(ownCore) {}
    std::unique_ptr<AudioPlayer> create() override {
        if (auto &maker = testMaker()) return maker();
        if (!m_core || m_core->isShutDown()) m_core = m_ownCore ? MpvCore::own() : MpvCore::shell();
        return std::make_unique<MpvAudioPlayer>(m_core);
    }

private:
    bool m_ownCore;
    std::shared_ptr<MpvCore> m_core;
};

} // namespace

std::unique_ptr<AudioPlayerFactory> AudioPlayerFactory::ownCore() { return std::make_unique<MpvPlayers>(true); }

std::unique_ptr<AudioPlayerFactory> AudioPlayerFactory::shellCore() { return std::make_unique<MpvPlayers>(false); }

void AudioPlayerFactory::setMakerForTests(Maker maker) { testMaker() = std::move(maker); }
