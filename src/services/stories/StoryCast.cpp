// The cast of a story as the creation and settings pages build it.
#include "services/stories/StoryCast.h"

#include "services/stories/StoryDocument.h"

using D = StoryDocument;

namespace StoryCast {

namespace {

// Turns library roles into cast entries and edits the resulting list in place. Membership goes by
// id alone, which is how add refuses a role already present and tick drops the unticked one. The
// ismain flag is handed around between the calls: add gives it to the first entry, remove passes
// it on when its holder goes, and setMain moves it. Calls that take an index do nothing when it is
// out of range.
Json idOf(const Json &role) {
    if (!role.is_object()) return Json();
    const auto it = role.find("id");
    return it == role.end() ? Json() : *it;
}

// Ids compare as text, so the number 5 and the string "5" match. A missing or null id matches
// nothing, not even another missing one.
bool sameId(const Json &a, const Json &b) {
    return D::has(a, "id") && D::has(b, "id") && D::textAt(a, "id") == D::textAt(b, "id");
}

bool valid(const Json &cast, int index) { return cast.is_array() && index >= 0 && index < int(cast.size()); }

} // namespace

Json entryOf(const Json &libraryRole, bool main) {
    Json entry = Json::object();
    entry["id"] = idOf(libraryRole);
    entry["name"] = fromQString(D::textAt(libraryRole, "name"));
    entry["base64"] = fromQString(D::textAt(libraryRole, "avatar"));
    entry["ismain"] = main;
    entry["isstar"] = nullptr;
    entry["desp"] = fromQString(D::textAt(libraryRole, "desp"));
    entry["personality"] = fromQString(D::textAt(libraryRole, "personality"));
    return entry;
}

bool contains(const Json &cast, const Json &libraryRole) {
    if (!cast.is_array()) return false;
    for (const Json &entry : cast)
        if (sameId(entry, libraryRole)) return true;
    return false;
}

bool isMain(const Json &entry) { return D::isMain(entry); }

bool add(Json &cast, const Json &libraryRole) {
    if (!cast.is_array()) cast = Json::array();
    if (contains(cast, libraryRole)) return false;
    // cast.empty() is evaluated before the push, so it is true for the first entry alone.
    cast.push_back(entryOf(libraryRole, cast.empty()));
    return true;
}

void remove(Json &cast, int index) {
    if (!valid(cast, index)) return;
    cast.erase(cast.begin() + index);
    if (cast.empty()) return;
    for (const Json &entry : cast)
        if (isMain(entry)) return;
    // Reached when no entry left is main: removing index 0 of [A main, B] moves B to index 0 and
    // flags it here.
    if (cast[0].is_object()) cast[0]["ismain"] = true;
}

void setMain(Json &cast, int index) {
    if (!valid(cast, index)) return;
    // Clearing every flag first leaves at most one main entry, whatever the document held before.
    for (Json &entry : cast)
        if (entry.is_object()) entry["ismain"] = false;
    if (cast[size_t(index)].is_object()) cast[size_t(index)]["ismain"] = true;
}

void setInfo(Json &cast, int index, const QString &desp, const QString &personality) {
    if (!valid(cast, index) || !cast[size_t(index)].is_object()) return;
    cast[size_t(index)]["desp"] = fromQString(desp.trimmed());
    cast[size_t(index)]["personality"] = fromQString(personality.trimmed());
}

void tick(Json &selection, const Json &libraryRole, bool on) {
    if (!selection.is_array()) selection = Json::array();
    if (on) {
        selection.push_back(libraryRole);
        return;
    }
    Json kept = Json::array();
    for (const Json &role : selection)
        if (!sameId(role, libraryRole)) kept.push_back(role);
    selection = std::move(kept);
}

} // namespace StoryCast
