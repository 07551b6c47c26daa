#pragma once
// What the chat page's screen derives from its chat record: the split between the blank area
// and the messages, the background layers, and the switches handed to the input box.

#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ChatPageLayout {

// Flexes of the blank area (0: none) and of the message area for a `chat_display_ratio`.
struct Split {
    int blank = 0;
    int messages = 100;
};
Split split(double displayRatio);
// `chat_display_ratio` of the record, 50 when absent.
double displayRatio(const Json &chatRecord);

// One full-page background layer, bottom first.
struct BackgroundLayer {
    enum class Kind { StandingVideo, TalkingVideo, Image, EventImage };
    Kind kind;
    QString source;
    QString fallbackPicture; // videos: the role's background, shown until the video plays
    double opacity = 1.0;
};

// The standing video (`standing_video`, else `idle_video` when that key is absent).
QString standingVideo(const Json &role);
bool hasVideoBackground(const Json &role);
// The layers for a role (none without one), the record's `background_opacity` and the
// active event's `backgroundImage`, bottom first. A role with a video shows no separate
// picture layer; the event picture lies on top in every case.
QList<BackgroundLayer> backgroundLayers(const Json &chatRecord, const std::optional<Json> &activeEvent);

// The input box's switches.
bool newTopicSwitch(const Json &chatRecord);
bool rolePlaySwitch(const Json &chatRecord);
bool conciseMode(const Json &chatRecord);
bool hasVisionModel(const Json &chatRecord);
// Regenerate is offered only when the last message (hidden ones included) is the assistant's.
bool offersRegenerate(const std::vector<Json> &messages);
// The list without the entry at index; other indexes change nothing.
QStringList removeImage(QStringList images, int index);

} // namespace ChatPageLayout
