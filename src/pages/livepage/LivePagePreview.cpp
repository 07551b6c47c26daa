/*
 * Holds one program-wide opener in a function-local static, built empty on first use.
 */
#include "pages/livepage/LivePagePreview.h"

namespace LivePagePreview {

namespace {
Opener &slot() {
    static Opener opener;
    return opener;
}
} // namespace

void setOpener(Opener opener) { slot() = std::move(opener); }
Opener opener() { return slot(); }

} // namespace LivePagePreview
