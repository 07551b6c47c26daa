#pragma once
// The busy state of one chat page: whether a send or another piece of work holds the input
// (processing) and whether a model request of the page runs (requesting). The pipeline owns
// it; work takes a part of it through a scope (ChatPipeline::beginBusy) that gives the part
// back when it ends, also when it ends by an exception or after the page closed. Each flag
// is up while any scope holds it.

#include <functional>
#include <memory>

enum class Busy {
    Processing = 1, // the input is held: no send starts
    Requesting = 2, // a model request runs: the abort entry and the request border show
    Both = 3,
};

class ChatBusyState {
public:
    bool processing() const { return m_processing > 0; }
    bool requesting() const { return m_requesting > 0; }
    // Called after a flag changed (the page redraws what depends on it).
    std::function<void()> onChanged;

private:
    friend class ChatBusyScope;
    void add(Busy part, int step);

    int m_processing = 0;
    int m_requesting = 0;
};

// Holds its part of the busy state from construction to end() or destruction. Moving hands
// the part over; a scope whose state is gone (the pipeline was destroyed) gives back nothing.
class [[nodiscard]] ChatBusyScope {
public:
    ChatBusyScope() = default;
    ChatBusyScope(const std::shared_ptr<ChatBusyState> &state, Busy part);
    ~ChatBusyScope() { end(); }
    ChatBusyScope(ChatBusyScope &&other) noexcept;
    ChatBusyScope &operator=(ChatBusyScope &&other) noexcept;
    ChatBusyScope(const ChatBusyScope &) = delete;
    ChatBusyScope &operator=(const ChatBusyScope &) = delete;

    // Gives the part back now; later calls change nothing.
    void end();
    bool holds() const { return m_holds; }

private:
    std::weak_ptr<ChatBusyState> m_state;
    Busy m_part = Busy::Both;
    bool m_holds = false;
};
