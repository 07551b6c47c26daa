#pragma once
// The chats the benchmarks store: records with a long role description and messages of
// random words (one in a hundred marked "zephyrine" when asked), reproducible by seed.

#include "core/Json.h"

#include <QString>
#include <random>
#include <string>
#include <vector>

namespace BenchKit::ChatFixture {

std::string randomText(std::mt19937 &rng, int minChars, int maxChars, bool marker);
Json chatRecord(const QString &id, int index, std::mt19937 &rng);
// `count` messages from startSeconds on, one second apart; about 1 % soft-deleted.
std::vector<Json> messagesFor(int count, qint64 startSeconds, std::mt19937 &rng, bool big);

} // namespace BenchKit::ChatFixture
