/*
 * Edits a JSON array of masks in place; a change lasts only as long as the caller's array unless
 * the caller stores it. The active flag is the text "true" or "false", not a JSON boolean, and
 * isActive reads it for the other functions. An index outside the array leaves the array as it is.
 */
#include "utils/prompts/MaskList.h"

namespace MaskList {

Json record(const QString &id, const QString &name, const QString &avatar, const QString &desp) {
    Json r = Json::object();
    r["id"] = fromQString(id);
    r["name"] = fromQString(name);
    r["avatar"] = fromQString(avatar);
    r["desp"] = fromQString(desp);
    return r;
}

bool isActive(const Json &mask) { return str(mask, "isActive") == QLatin1String("true"); }

void addFirst(Json &masks, Json mask) {
    if (!masks.is_array()) masks = Json::array();
    mask["isActive"] = "false";
    masks.insert(masks.begin(), std::move(mask));
}

void replaceAt(Json &masks, int index, Json mask) {
    if (!masks.is_array() || index < 0 || index >= int(masks.size())) return;
    // Must read the old record's flag before the next line overwrites it.
    mask["isActive"] = isActive(masks[size_t(index)]) ? "true" : "false";
    masks[size_t(index)] = std::move(mask);
}

void toggleActive(Json &masks, int index) {
    if (!masks.is_array() || index < 0 || index >= int(masks.size())) return;
    if (isActive(masks[size_t(index)])) {
        masks[size_t(index)]["isActive"] = "false";
        return;
    }
    // Clearing all flags first leaves one active mask even if several were active before.
    for (Json &m : masks) m["isActive"] = "false";
    masks[size_t(index)]["isActive"] = "true";
}

bool deactivateNamed(Json &masks, const QString &name) {
    if (!masks.is_array()) return false;
    for (Json &m : masks)
        if (m.is_object() && str(m, "name") == name) {
            m["isActive"] = "false";
            return true;
        }
    return false;
}

Json activeMask(const Json &masks) {
    if (masks.is_array())
        for (const Json &m : masks)
            if (isActive(m)) return m;
    return Json(nullptr);
}

QString descriptionLine(const QString &desp, const QString &fallback) {
    if (desp.isEmpty()) return fallback;
    // A 20-character text is shown whole; 21 characters become the first 20 plus "...".
    return desp.size() > 20 ? desp.left(20) + QStringLiteral("...") : desp;
}

} // namespace MaskList
