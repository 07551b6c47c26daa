#pragma once
// LivePages in the one-to-one chat: the `livepage` command (the picker), the pinned bar
// above the input box, the loads the pipeline asks for, and the opening of a page named in a
// reply (ChatPageMedia's LivePage opener) with the chat's environment.

#include <QString>

class LivePageChatFeature {
public:
    static inline const QString kCommand = QStringLiteral("livepage");

    // The chat page feature (its pins follow stored LivePage changes) and the reply opener.
    static void registerFeature();
};
