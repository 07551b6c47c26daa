#include "services/creator/CommonTextList.h"

namespace {
QString textField(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

void CommonTextList::load(const Json &stored) {
    m_entries.clear();
    m_selected.clear();
    m_expanded.clear();
    if (!stored.is_array()) return;
    for (const Json &item : stored) {
        if (!item.is_object()) continue;
        m_entries.append({m_nextKey++, item});
    }
}

Json CommonTextList::toJson() const {
    Json out = Json::array();
    for (const Entry &e : m_entries) out.push_back(e.record);
    return out;
}

int CommonTextList::indexOf(Key key) const {
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].key == key) return i;
    return -1;
}

const CommonTextList::Entry *CommonTextList::find(Key key) const {
    const int i = indexOf(key);
    return i < 0 ? nullptr : &m_entries[i];
}

QString CommonTextList::nameOf(Key key) const {
    const Entry *e = find(key);
    return e ? textField(e->record, "name") : QString();
}

QString CommonTextList::textOf(Key key) const {
    const Entry *e = find(key);
    return e ? textField(e->record, "text") : QString();
}

QString CommonTextList::displayNameOf(Key key) const { return displayName(nameOf(key), textOf(key)); }

QString CommonTextList::displayName(const QString &name, const QString &text) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? derivedName(text) : trimmed;
}

QString CommonTextList::derivedName(const QString &text) {
    const QString trimmed = text.trimmed();
    // Ten characters, never cutting a surrogate pair in two.
    int end = 0;
    for (int count = 0; end < trimmed.size() && count < 10; ++count)
        end += (trimmed.at(end).isHighSurrogate() && end + 1 < trimmed.size()) ? 2 : 1;
    return trimmed.left(end) + QStringLiteral("...");
}

CommonTextList::Key CommonTextList::insertFirst(const QString &name, const QString &text) {
    Json record = Json::object();
    record["name"] = fromQString(name);
    record["text"] = fromQString(text);
    const Key key = m_nextKey++;
    m_entries.prepend({key, std::move(record)});
    return key;
}

void CommonTextList::replace(Key key, const QString &name, const QString &text) {
    const int i = indexOf(key);
    if (i < 0) return;
    m_entries[i].record["name"] = fromQString(name);
    m_entries[i].record["text"] = fromQString(text);
}

void CommonTextList::remove(Key key) {
    const int i = indexOf(key);
    if (i >= 0) m_entries.removeAt(i);
    m_selected.remove(key);
    m_expanded.remove(key);
}

void CommonTextList::moveFirst(Key key) {
    const int i = indexOf(key);
    if (i > 0) m_entries.move(i, 0);
}

void CommonTextList::clear() {
    m_entries.clear();
    m_selected.clear();
    m_expanded.clear();
}

void CommonTextList::toggleSelected(Key key) {
    if (indexOf(key) < 0) return;
    if (!m_selected.remove(key)) m_selected.insert(key);
}

void CommonTextList::removeSelected() {
    m_entries.removeIf([this](const Entry &e) { return m_selected.contains(e.key); });
    for (Key key : std::as_const(m_selected)) m_expanded.remove(key);
    m_selected.clear();
}

void CommonTextList::toggleExpanded(Key key) {
    if (indexOf(key) < 0) return;
    if (!m_expanded.remove(key)) m_expanded.insert(key);
}
