#pragma once
// Opening a link of message text: only http, https and mailto, always outside the
// application, through the platform's URL launcher. Anything else is logged as "Could not
// launch " + the target and nothing visible happens.

#include <QString>

namespace MarkdownLinks {
// True when the link was handed to the launcher and it opened it.
bool launch(const QString &target);
} // namespace MarkdownLinks
