/*
 * Passes clipboard text through one replaceable object, which callers reach by instance().
 */
#include "platform/Clipboard.h"

#include "platform/Replaceable.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
class SystemClipboard : public Clipboard {
public:
    void setText(const QString &text) override {
        if (auto *cb = QGuiApplication::clipboard()) cb->setText(text);
    }
    QString text() const override {
        // The application may have no clipboard object; reading then gives the same empty string
        // as an empty clipboard, and setText() drops its text.
        auto *cb = QGuiApplication::clipboard();
        return cb ? cb->text() : QString();
    }
};
using Slot = Replaceable<Clipboard, SystemClipboard>;
} // namespace

Clipboard &Clipboard::instance() { return Slot::get(); }
void Clipboard::replace(std::unique_ptr<Clipboard> clipboard) { Slot::replace(std::move(clipboard)); }
