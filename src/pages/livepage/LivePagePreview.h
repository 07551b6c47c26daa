#pragma once
// The editor's preview reaches the LivePage overlay through this opener, set at start-up by
// whoever wires the overlay in; the editor never includes the overlay.

#include "core/Json.h"

#include <functional>

class QWidget;

namespace LivePagePreview {

// Opens the overlay as a modal dialog over `context`'s window. request: {"slug", "name",
// "htmlCode", "data" (an object), "api" (the LivePage API configuration)}; no chat id and no
// chat environment.
using Opener = std::function<void(QWidget *context, Json request)>;
void setOpener(Opener opener);
// The opener set, or an empty function (the preview button is then disabled).
Opener opener();

} // namespace LivePagePreview
