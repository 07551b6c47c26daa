/*
 * Moves the switches of a chat record into the page's settings and builds the record that stores
 * the default pinned commands. The two functions work as a pair: read answers false when the
 * record holds no list, and withDefaultPinned makes a record for which read answers true.
 */
#include "services/chat/page/ChatPageSwitches.h"

#include "platform/Clock.h"
#include "services/chat/page/ChatCommands.h"
#include "services/chat/pipeline/ChatPageSettings.h"
#include "services/chat/pipeline/ChatPipelineText.h"

namespace ChatPageSwitches {

bool read(const Json &record, ChatPageSettings &settings) {
    bool stored = false;
    const auto pinned = record.is_object() ? record.find("pinned_buttons") : record.end();
    // An empty array counts as a stored list, so a chat with all commands unpinned does not get
    // the default list back.
    if (record.is_object() && pinned != record.end() && pinned->is_array()) {
        stored = true;
        settings.pinnedButtons.clear();
        for (const Json &entry : *pinned) settings.pinnedButtons << ChatText::textOf(entry);
    } else {
        settings.pinnedButtons = ChatCommands::defaultPinned();
    }
    settings.autoSpeechEnabled = boolValue(record, "auto_speech_enabled", false);
    settings.showTopIcons = boolValue(record, "show_top_icons", true);
    // Unlike the pinned commands, this list is not cleared first; repeats are skipped, so reading
    // the same record twice adds nothing new.
    const auto slugs = record.is_object() ? record.find("livepage_pinned_slugs") : record.end();
    if (record.is_object() && slugs != record.end() && slugs->is_array())
        for (const Json &slug : *slugs)
            if (const QString text = ChatText::textOf(slug);
                !text.isEmpty() && !settings.pinnedLivePageSlugs.contains(text))
                settings.pinnedLivePageSlugs.append(text);
    return stored;
}

Json withDefaultPinned(Json record) {
    Json list = Json::array();
    for (const QString &button : ChatCommands::defaultPinned()) list.push_back(fromQString(button));
    record["pinned_buttons"] = list;
    record["updated_at"] = fromQString(Clock::nowText());
    return record;
}

} // namespace ChatPageSwitches
