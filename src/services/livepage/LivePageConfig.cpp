/*
 * Holds one LivePage record and converts it to and from its row form. fromJson() checks each
 * column through the helpers above it and throws std::invalid_argument on the first one that does
 * not fit, so a half-read record never comes out. Changes go through copyWith() or replaced(),
 * which build a new record and leave this one as it was. Neither of them reads the clock: the
 * caller supplies the new update time.
 */
#include "services/livepage/LivePageConfig.h"

#include <stdexcept>

namespace {

// Reads a required text. An absent key and a null both throw, and the message names the column.
QString textColumn(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("live_pages.") + key + " is not a text");
    return toQString(it->get<std::string>());
}

// Absent and null both mean "no text", while a number or an object throws instead of being
// silently dropped. An empty text stays a set value.
std::optional<QString> optionalText(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("live_pages.") + key + " is not a text");
    return toQString(it->get<std::string>());
}

// The dates a local QDateTime holds: years 1 to 9999 (milliseconds since the epoch).
constexpr qint64 kMinMs = -62135596800000LL;
constexpr qint64 kMaxMs = 253402300799999LL;

// Reads epoch milliseconds as a local QDateTime. A fraction such as 1.5 is not an integer for the
// JSON library and throws.
QDateTime timeColumn(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number_integer())
        throw std::invalid_argument(std::string("live_pages.") + key + " is not an integer");
    qint64 ms = 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // The limit is compared while the value is still unsigned. After the cast,
        // 18446744073709551615 would be -1, which lies inside the date range and would pass as a
        // moment just before 1970.
        if (u > static_cast<std::uint64_t>(kMaxMs))
            throw std::invalid_argument(std::string("live_pages.") + key + " is out of range");
        ms = static_cast<qint64>(u);
    } else {
        ms = it->get<qint64>();
    }
    if (ms < kMinMs || ms > kMaxMs) throw std::invalid_argument(std::string("live_pages.") + key + " is out of range");
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Writes an unset text as null, which optionalText() reads back as unset; an empty text stays "".
Json orNull(const std::optional<QString> &text) { return text ? Json(fromQString(*text)) : Json(nullptr); }

} // namespace

LivePageConfig::LivePageConfig(QString id, QString name, QString slug, std::optional<QString> icon, bool showIcon,
                               QString htmlCode, std::optional<QString> dataDefine, std::optional<QString> dataDemo,
                               std::optional<QString> note, QDateTime createdAt, QDateTime updatedAt)
    : m_id(std::move(id)), m_name(std::move(name)), m_slug(std::move(slug)), m_icon(std::move(icon)),
      m_showIcon(showIcon), m_htmlCode(std::move(htmlCode)), m_dataDefine(std::move(dataDefine)),
      m_dataDemo(std::move(dataDemo)), m_note(std::move(note)), m_createdAt(std::move(createdAt)),
      m_updatedAt(std::move(updatedAt)) {}

QString LivePageConfig::toString() const {
    // One arg() call with all four texts fills the places in a single pass, so a name that
    // contains "%3" is not itself filled in.
    return QStringLiteral("LivePageConfig(id: %1, name: %2, slug: %3, showIcon: %4)")
        .arg(m_id, m_name, m_slug, m_showIcon ? QStringLiteral("true") : QStringLiteral("false"));
}

LivePageConfig LivePageConfig::copyWith(const Changes &c) const {
    // For the optional fields the whole optional is chosen, since value_or() would need a plain
    // text to fall back on. A set but empty text counts as a change: icon "" replaces the old
    // icon.
    return LivePageConfig(m_id, c.name.value_or(m_name), c.slug.value_or(m_slug), c.icon ? c.icon : m_icon,
                          c.showIcon.value_or(m_showIcon), c.htmlCode.value_or(m_htmlCode),
                          c.dataDefine ? c.dataDefine : m_dataDefine, c.dataDemo ? c.dataDemo : m_dataDemo,
                          c.note ? c.note : m_note, m_createdAt, c.updatedAt.value_or(m_updatedAt));
}

LivePageConfig LivePageConfig::replaced(QString name, QString slug, std::optional<QString> icon, bool showIcon,
                                        QString htmlCode, std::optional<QString> dataDefine,
                                        std::optional<QString> dataDemo, std::optional<QString> note,
                                        QDateTime updatedAt) const {
    return LivePageConfig(m_id, std::move(name), std::move(slug), std::move(icon), showIcon, std::move(htmlCode),
                          std::move(dataDefine), std::move(dataDemo), std::move(note), m_createdAt, std::move(updatedAt));
}

qint64 LivePageConfig::epochMs(const QDateTime &time) { return time.toMSecsSinceEpoch(); }

Json LivePageConfig::toJson() const {
    Json out = Json::object();
    out["id"] = fromQString(m_id);
    out["name"] = fromQString(m_name);
    out["slug"] = fromQString(m_slug);
    out["icon"] = orNull(m_icon);
    // Written as an integer because fromJson() takes an integer as true only when it is 1.
    out["show_icon"] = m_showIcon ? 1 : 0;
    out["html_code"] = fromQString(m_htmlCode);
    out["data_define"] = orNull(m_dataDefine);
    out["data_demo"] = orNull(m_dataDemo);
    out["note"] = orNull(m_note);
    out["created_at"] = epochMs(m_createdAt);
    out["updated_at"] = epochMs(m_updatedAt);
    return out;
}

LivePageConfig LivePageConfig::fromJson(const Json &row) {
    if (!row.is_object()) throw std::invalid_argument("live_pages row is not an object");
    bool showIcon = true;
    const auto show = row.find("show_icon");
    if (show != row.end()) {
        // For example, 0 and 2 both give false, while the text "1" matches neither branch and
        // leaves the default true.
        if (show->is_boolean()) showIcon = show->get<bool>();
        else if (show->is_number_integer())
            showIcon = !show->is_number_unsigned() ? show->get<qint64>() == 1 : show->get<std::uint64_t>() == 1;
    }
    // C++ does not fix the order in which these arguments are evaluated, so with several bad
    // columns any of them may be the one the exception names.
    return LivePageConfig(textColumn(row, "id"), textColumn(row, "name"), textColumn(row, "slug"),
                          optionalText(row, "icon"), showIcon, textColumn(row, "html_code"),
                          optionalText(row, "data_define"), optionalText(row, "data_demo"), optionalText(row, "note"),
                          timeColumn(row, "created_at"), timeColumn(row, "updated_at"));
}
