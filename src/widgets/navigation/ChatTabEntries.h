#pragma once
// Entry points of the Chat tab that screens built elsewhere register: the conversation
// settings, the group chat room's settings and the cloud import. Until one is registered its
// control stays disabled.

#include "core/Json.h"

#include <functional>
#include <vector>

class QWidget;

namespace ChatTabEntries {

// The settings of a one-to-one chat: `onSubmit` stores an edited record, `onReset` resets
// the stored conversation and reloads the list.
using OpenSettings = std::function<void(QWidget *context, const Json &record, std::function<void(Json)> onSubmit,
                                        std::function<void()> onReset)>;
// The group chat room with its settings opened at once.
using OpenGroupSettings = std::function<void(QWidget *context, const Json &record)>;
// The cloud import, given the current (unfiltered) summaries and a reload of the list.
using CloudImport =
    std::function<void(QWidget *context, const std::vector<Json> &currentList, std::function<void()> refresh)>;

void setOpenSettings(OpenSettings entry);
void setOpenGroupSettings(OpenGroupSettings entry);
void setCloudImport(CloudImport entry);
const OpenSettings &openSettings();
const OpenGroupSettings &openGroupSettings();
const CloudImport &cloudImport();

} // namespace ChatTabEntries
