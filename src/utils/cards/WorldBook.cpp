/*
 * Turns the world book inside a card, or one kept as a JSON file of its own, into plain text, and
 * builds a file name for it. For a card the functions chain: bookOf finds the book, entries copies
 * its entries out, text writes one block per entry in use. standaloneText checks the shape of a
 * file and then goes through the same entries and text. Bad shapes raise CardFormatError, except
 * in standaloneText, which turns them into nullopt.
 */
#include "utils/cards/WorldBook.h"

#include "core/OutsideName.h"
#include "l10n/L.h"
#include "utils/cards/CardReader.h"

namespace WorldBook {

namespace {

// Two parts of 90 bytes, two dashes, a 13-digit millis and ".txt" make 199 bytes, below the 255
// that common file systems allow for a name.
constexpr qsizetype kMaxNameBytes = 90;
const char *kSeparator = "\n\n===[Kovra]===\n\n";

QString textForm(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    // Other kinds become compact JSON, so a name of 42 reads "42"; invalid UTF-8 is replaced,
    // where the default handler would throw.
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The two flags are read differently: an `enabled` of null or of the text "true" skips the entry,
// while a `disable` that is no boolean is ignored.
bool isTaken(const Json &entry) {
    const auto enabled = entry.find("enabled");
    if (enabled != entry.end() && !(enabled->is_boolean() && enabled->get<bool>())) return false;
    const auto disable = entry.find("disable");
    return !(disable != entry.end() && disable->is_boolean() && disable->get<bool>());
}

QStringList keysOf(const Json &entry, const QString &where) {
    const char *field = "keys";
    auto it = entry.find("keys");
    // An empty `keys` list still counts as present, so `key` is not consulted. `field` remembers
    // which name was used, for the error path.
    if (it == entry.end() || it->is_null()) {
        field = "key";
        it = entry.find("key");
        if (it == entry.end() || it->is_null()) return {};
    }
    const QString key = where + QLatin1Char('.') + QLatin1String(field);
    if (!it->is_array()) throw CardFormatError(CardReader::fieldNotList(key));
    QStringList keys;
    for (const Json &k : *it) {
        if (!k.is_string()) throw CardFormatError(CardReader::fieldNotText(key));
        keys << toQString(k.get_ref<const std::string &>());
    }
    return keys;
}

} // namespace

// The pointer leads into `data` and is good as long as that object stays alive and unchanged.
const Json *bookOf(const Json &data) {
    if (!data.is_object()) return nullptr;
    const auto it = data.find("character_book");
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

std::vector<Json> entries(const Json &book) {
    if (!book.is_object()) throw CardFormatError(CardReader::fieldNotObject(QStringLiteral("character_book")));
    const auto it = book.find("entries");
    std::vector<Json> out;
    if (it == book.end() || it->is_null()) return out;
    if (!it->is_array() && !it->is_object())
        throw CardFormatError(CardReader::fieldNotList(QStringLiteral("character_book.entries")));
    for (const Json &entry : *it) out.push_back(entry);
    return out;
}

QString bookName(const Json &book) {
    const auto it = book.is_object() ? book.find("name") : book.end();
    if (!book.is_object() || it == book.end() || it->is_null()) return L("未命名世界书", "Unnamed world book");
    return cleanOutsideName(textForm(*it));
}

QString characterName(const Json &data) {
    const auto it = data.is_object() ? data.find("name") : data.end();
    if (!data.is_object() || it == data.end() || it->is_null()) return {};
    return cleanOutsideName(textForm(*it));
}

QString text(const std::vector<Json> &entries, const QString &characterName) {
    const QString about = L("关于 ", "About ");
    QString out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json &entry = entries[i];
        // The index counts skipped entries too, so it matches the position in the list passed in.
        // A skipped entry must still be an object, but its keys and content are not checked.
        const QString where = QStringLiteral("character_book.entries[%1]").arg(i);
        if (!entry.is_object()) throw CardFormatError(CardReader::fieldNotObject(where));
        if (!isTaken(entry)) continue;
        const QStringList keys = keysOf(entry, where);
        const auto content = entry.find("content");
        if (content == entry.end() || !content->is_string())
            throw CardFormatError(CardReader::fieldNotText(where + QStringLiteral(".content")));
        QString body = toQString(content->get_ref<const std::string &>());
        body.replace(QLatin1String("{{char}}"), characterName);
        // Keys a and b with the content "Hi {{char}}" and the name Mia give "About a|b", a line
        // break, "Hi Mia" and the separator.
        out += about + keys.join(QLatin1Char('|')) + QLatin1Char('\n') + body + QLatin1String(kSeparator);
    }
    return out;
}

std::optional<QString> standaloneText(const Json &file) {
    if (!file.is_object()) return std::nullopt;
    const auto it = file.find("entries");
    if (it == file.end() || !(it->is_array() || it->is_object()) || it->empty()) return std::nullopt;
    // Disabled entries are checked here as well; the elements of the key lists are left to text(),
    // whose error ends in nullopt.
    for (const Json &entry : *it) {
        if (!entry.is_object()) return std::nullopt;
        const auto content = entry.find("content");
        if (content == entry.end() || !content->is_string()) return std::nullopt;
        const auto keys = entry.find("keys");
        const auto key = entry.find("key");
        if (!(keys != entry.end() && keys->is_array()) && !(key != entry.end() && key->is_array())) return std::nullopt;
    }
    try {
        // The placeholder is replaced by itself and so stays. A file with every entry disabled
        // gives an empty text, not nullopt.
        return text(entries(file), QStringLiteral("{{char}}"));
    } catch (const CardFormatError &) {
        return std::nullopt;
    }
}

QString safeNamePart(const QString &name) {
    static const QString kForbidden = QStringLiteral("/\\<>:\"|?*");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out.append(c.unicode() < 0x20 || c.unicode() == 0x7F || kForbidden.contains(c) ? QChar(u'_') : c);
    // Cut by whole characters (a surrogate pair stays together).
    qsizetype bytes = 0, end = 0;
    while (end < out.size()) {
        // A 3-byte character fits 30 times, exactly 90 bytes; with 4-byte ones the cut comes after
        // 22, at 88.
        const qsizetype width = out.at(end).isHighSurrogate() && end + 1 < out.size() ? 2 : 1;
        const qsizetype charBytes = out.mid(end, width).toUtf8().size();
        if (bytes + charBytes > kMaxNameBytes) break;
        bytes += charBytes;
        end += width;
    }
    out.truncate(end);
    return out;
}

QString fileName(const QString &characterName, const QString &bookName, qint64 millis) {
    QString name = safeNamePart(characterName) + QLatin1Char('-') + safeNamePart(bookName) + QLatin1Char('-') +
                   QString::number(millis) + QStringLiteral(".txt");
    // A leading dot would hide the book: the knowledge list skips hidden files.
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.')) ++dots;
    name.remove(0, dots);
    return name;
}

} // namespace WorldBook
