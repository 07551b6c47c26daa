/*
 * Lays out a short row of overlapping round pictures. Both constructors end in build(), which
 * takes plain picture references; the one for roles first reads them from the given list or,
 * failing that, from a story document. build() makes one AvatarWidget per reference, puts it in a
 * white ringed holder and fixes the size of the row. The row draws nothing itself, since its
 * children do the painting.
 */
#include "widgets/avatar/StackedAvatars.h"
#include "core/OutsideJson.h"

#include "widgets/avatar/AvatarWidget.h"

#include <QPainter>
#include <cmath>

namespace {
// A value in its text form (texts as they are, null as nothing, others as JSON).
QString textOf(const Json &role, const char *key) {
    const auto it = role.find(key);
    if (it == role.end() || it->is_null()) return QString();
    if (it->is_string()) return toQString(it->get_ref<const std::string &>());
    // Other kinds become their JSON text, so the number 5 gives "5".
    return dumpJson(*it);
}
// "base64" is read when "avatar" is missing, null or an empty text.
QString pictureOf(const Json &role) {
    const QString avatar = textOf(role, "avatar");
    return avatar.isEmpty() ? textOf(role, "base64") : avatar;
}
// A picture with its white ring.
class RingedAvatar : public QWidget {
public:
    // Takes over the avatar as its child, so the two are destroyed together. The offset of 2
    // leaves a ring 2 wide: an avatar of 32 sits in a box of 36, above the white disc that this
    // widget paints.
    RingedAvatar(AvatarWidget *avatar, qreal size, QWidget *parent) : QWidget(parent), m_size(size) {
        avatar->setParent(this);
        avatar->move(2, 2);
        setFixedSize(int(std::ceil(size + 4)), int(std::ceil(size + 4)));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(0, 0, m_size + 4, m_size + 4));
    }

private:
    qreal m_size;
};

// Only a JSON true counts; the text "true" or the number 1 does not.
bool isMain(const Json &role) {
    const auto it = role.find("ismain");
    return it != role.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

Json StackedAvatars::extractRolesWithAvatars(const std::optional<QString> &content) {
    Json out = Json::array();
    if (!content) return out;
    try {
        const std::optional<Json> parsed = parseOutsideJson(*content, OutsideJson::kMaxTextBytes);
        if (!parsed || !parsed->is_object()) return out;
        const Json &doc = *parsed;
        const auto it = doc.find("roles");
        if (it == doc.end() || !it->is_array()) return out;
        // Two lists keep the document's order within each group: A, B (main), C comes out as B, A,
        // C.
        std::vector<Json> mains, others;
        for (const Json &role : *it) {
            if (!role.is_object() || pictureOf(role).isEmpty()) continue;
            (isMain(role) ? mains : others).push_back(role);
        }
        for (auto &r : mains) out.push_back(std::move(r));
        for (auto &r : others) out.push_back(std::move(r));
    } catch (const std::exception &) {
        // An exception gives a new empty list, not the part gathered so far.
        return Json::array();
    }
    return out;
}

StackedAvatars::StackedAvatars(std::optional<Json> roles, std::optional<QString> content, qreal size, qreal overlap,
                               int maxAvatars, QWidget *parent)
    : QWidget(parent), m_size(size) {
    // A given array wins even when it is empty; the document is read only when the roles are
    // absent or not an array.
    const Json list = roles && roles->is_array() ? *roles : extractRolesWithAvatars(content);
    QStringList pictures;
    for (const Json &role : list) {
        if (pictures.size() >= maxAvatars) break;
        // An entry without a picture still takes a place, as an empty reference, which
        // AvatarWidget shows as the icon.
        pictures << (role.is_object() ? pictureOf(role) : QString());
    }
    build(pictures, overlap, maxAvatars);
}

StackedAvatars::StackedAvatars(const QStringList &pictures, qreal size, qreal overlap, int maxAvatars, QWidget *parent)
    : QWidget(parent), m_size(size) {
    build(pictures, overlap, maxAvatars);
}

void StackedAvatars::build(const QStringList &pictures, qreal overlap, int maxAvatars) {
    const qreal size = m_size;
    if (pictures.isEmpty() || maxAvatars <= 0) {
        // An empty row still takes the room of one avatar, without the ring.
        m_box = QSizeF(size, size);
    } else {
        const int n = std::min<int>(int(pictures.size()), maxAvatars);
        // Size 32 with overlap 0.65 gives a step of 11.2. Three avatars then need 2 * 11.2 + 32 +
        // 4 = 58.4 by 36, and the widget becomes 59 by 36.
        const qreal step = size * (1 - overlap);
        m_box = QSizeF((n - 1) * step + size + 4, size + 4);
        // Built from the last to the first, so the first lies on top.
        for (int i = n - 1; i >= 0; --i) {
            auto *avatar = new AvatarWidget(pictures[i], size, false, false);
            auto *item = new RingedAvatar(avatar, size, this);
            item->move(int(std::round(i * step)), 0);
            // Prepended because the loop runs backwards, so the list reads left to right.
            m_avatars.prepend(avatar);
            m_positions.prepend(QPointF(i * step, 0));
        }
    }
    setFixedSize(int(std::ceil(m_box.width())), int(std::ceil(m_box.height())));
}

QSize StackedAvatars::sizeHint() const { return size(); }

void StackedAvatars::paintEvent(QPaintEvent *) {}
