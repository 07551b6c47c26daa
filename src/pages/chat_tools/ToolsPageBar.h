#pragma once
// The page bar of the pages opened from a chat page (search, results, share preview, the
// injected prompts picker): white over the chat's dark picture, Esc or the back button closes
// the page on its navigator.

#include "widgets/navigation/PageBar.h"

namespace ToolsPageBar {

// The bar "toolsPageBar" with the back button "pageBack" and the title "pageTitle".
PageBar *make(QWidget *page, const QString &title);

} // namespace ToolsPageBar
