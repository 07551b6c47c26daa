#pragma once
// The slot behind each replaceable platform service: the system implementation until a
// test puts its fake in, and again after replace(nullptr).

#include <memory>

template <class Interface, class SystemImpl>
class Replaceable {
public:
    static Interface &get() {
        auto &s = slot();
        if (!s) s = std::make_unique<SystemImpl>();
        return *s;
    }
    static void replace(std::unique_ptr<Interface> impl) { slot() = std::move(impl); }

private:
    static std::unique_ptr<Interface> &slot() {
        static std::unique_ptr<Interface> s;
        return s;
    }
};
