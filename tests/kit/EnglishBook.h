#pragma once
// An ordinary English book for the vectorising tests and bench: about `bytes` bytes of ASCII
// prose, sentences ending in ".", a line break after every third.
#include <QByteArray>

namespace TestKit {

inline QByteArray englishBook(qint64 bytes) {
    static const char *const sentences[] = {"The river keeps its stones, and the forest keeps its old roads.",
                                            "Nobody in the village remembers who planted the first orchard.",
                                            "In winter the miller walks to town along the frozen canal.",
                                            "She wrote the letters by lamplight and sent them in spring."};
    QByteArray text;
    text.reserve(bytes + 100);
    for (int i = 0; text.size() < bytes; ++i) {
        text += sentences[i % 4];
        text += i % 3 == 2 ? '\n' : ' ';
    }
    text.truncate(bytes);
    return text;
}

} // namespace TestKit
