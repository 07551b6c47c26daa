/*
 * Generates chat records and message lists as JSON, filled with random words. Text, lengths,
 * senders and deletion marks are drawn from the caller's generator, so the same seed gives the
 * same ones only with the same calls in the same order. The uuids come from uuidV4(), which is not
 * handed that generator.
 */
#include "ChatFixture.h"

#include "core/TimeText.h"
#include "core/Uuid.h"

namespace BenchKit::ChatFixture {

namespace {

// The marker "zephyrine" is not among these, so a search for it finds only marked texts.
const char *const kWords[] = {"the",   "night",  "river", "lantern", "quiet", "forest", "stone", "bright",
                              "sword", "tavern", "road",  "dragon",  "north", "silver", "smile", "letter",
                              "storm", "garden", "tower", "whisper", "long",  "ember",  "cloak", "harbor"};

} // namespace

// Needs minChars <= maxChars. The result has exactly the drawn length, so its last word may be
// cut; a marked text needs at least 9 characters to keep the whole marker.
std::string randomText(std::mt19937 &rng, int minChars, int maxChars, bool marker) {
    std::uniform_int_distribution<int> length(minChars, maxChars);
    std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
    const size_t target = size_t(length(rng));
    std::string text;
    text.reserve(target + 16);
    if (marker) text = "zephyrine ";
    while (text.size() < target) {
        text += kWords[word(rng)];
        text += ' ';
    }
    text.resize(target);
    return text;
}

Json chatRecord(const QString &id, int index, std::mt19937 &rng) {
    // Seconds become microseconds, and each index lies one minute after the one before, so chats
    // have distinct, ascending times.
    const QString time = TimeText::fromEpochMicros((1704067200LL + index * 60) * 1000000LL);
    Json record{{"id", id.toStdString()},
                {"title", "Chat " + std::to_string(index)},
                {"created_at", time.toStdString()},
                {"updated_at", time.toStdString()},
                {"is_pinned", index % 50 == 0},
                {"is_group_chat", false},
                {"role",
                 {{"id", uuidV4().toStdString()},
                  {"name", "Character " + std::to_string(index)},
                  {"description", randomText(rng, 3000, 3000, false)}}},
                {"mask", nullptr},
                {"api", {{"id", "api-1"}, {"provider", "openai"}, {"model", "gpt-4o"}, {"apiKey", ""}}},
                {"temperature", 0.7},
                {"persistent_memory_enabled", false},
                {"config", {{"enabledPromptIds", Json::array()}}}};
    return record;
}

std::vector<Json> messagesFor(int count, qint64 startSeconds, std::mt19937 &rng, bool big) {
    std::vector<Json> out;
    out.reserve(size_t(count));
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        // The marker's percentage is drawn only when `big` is set, so the flag also shifts the
        // later random values.
        Json m{{"role", user ? "user" : "assistant"},
               {"content", randomText(rng, 20, 2000, big && percent(rng) == 0)},
               {"timestamp", TimeText::fromEpochMicros((startSeconds + i) * 1000000LL).toStdString()},
               {"uuid", uuidV4().toStdString()}};
        if (!user && percent(rng) < 10) {
            m["sender"] = "Speaker " + std::to_string(i % 3);
            m["sender_avatar"] = "avatars/speaker.png";
        }
        // Messages that are not deleted lack the key altogether instead of holding 0.
        if (percent(rng) == 0) m["is_deleted"] = 1;
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace BenchKit::ChatFixture
