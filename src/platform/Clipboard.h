#pragma once
#include <QString>
#include <memory>

// The system clipboard (text); tests replace it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString &text) = 0;
    virtual QString text() const = 0;

    static Clipboard &instance();
    static void replace(std::unique_ptr<Clipboard> clipboard); // nullptr restores the system one
};
