#pragma once
// The factory of the voice services' audio players (AudioPlayer.h): players on libmpv in the
// application, what a test's maker gives in tests.

#include <QString>
#include <functional>
#include <memory>

class AudioPlayer;

// Makes the players of one service.
class AudioPlayerFactory {
public:
    virtual ~AudioPlayerFactory() = default;
    // A new player; throws VoiceError(VoiceError::playbackUnavailableText()) when no audio
    // playback can be had.
    virtual std::unique_ptr<AudioPlayer> create() = 0;

    // Players on a libmpv core of this factory's own, made at the first create() and made
    // again once it has shut down. Without the shell's core (start-up could not make one)
    // there is no playback.
    static std::unique_ptr<AudioPlayerFactory> ownCore();
    // Players on the shell's core (AudioBackend::handle()).
    static std::unique_ptr<AudioPlayerFactory> shellCore();

    // What every factory makes from now on (an empty maker restores libmpv).
    using Maker = std::function<std::unique_ptr<AudioPlayer>()>;
    static void setMakerForTests(Maker maker);
};
