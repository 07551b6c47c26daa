#pragma once
// The switches of a chat page that its chat record keeps (`pinned_buttons`, `show_top_icons`,
// `auto_speech_enabled`, `livepage_pinned_slugs`), read into the page's settings once the
// page's services are set up. A record that names no pinned commands gets the default list,
// which the page then stores in the record once.

#include "core/Json.h"

struct ChatPageSettings;

namespace ChatPageSwitches {
// Sets the switches of `settings` from `record`: the pinned commands (each entry as text; the
// default list when the record has no list), the top icons, the auto speech, and the record's
// pinned LivePages appended to those held (empty ones and repeats left out). False when the
// record has no list of pinned commands.
bool read(const Json &record, ChatPageSettings &settings);
// The record with the default list of pinned commands stored in it and `updated_at` now.
Json withDefaultPinned(Json record);
} // namespace ChatPageSwitches
