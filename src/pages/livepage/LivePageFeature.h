#pragma once
// The LivePage screens join the shell: the route "/creator/livepage" (the creator panel's
// LivePage tile and the chat page picker's "Manage") opens the list.

class LivePageFeature {
public:
    static void registerFeature();
};
