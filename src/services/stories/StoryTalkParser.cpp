// The parser of a model's story reply.
#include "services/stories/StoryTalkParser.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/stories/StoryDocument.h"
#include "utils/prompts/ThinkingLog.h"

#include <QRegularExpression>

namespace {

// The result points into `roles`, so it holds only while that array is unchanged. Entries that are
// not objects or have no name are passed over.
const Json *roleNamed(const Json &roles, const QString &name) {
    for (const Json &role : roles)
        if (role.is_object() && StoryDocument::has(role, "name") && StoryDocument::textAt(role, "name") == name)
            return &role;
    return nullptr;
}

// The place keeps the talks of one batch apart even within the same millisecond, so `taken` need
// not know the ids just made. At 1000 ms and place 0 the id is "generated_1000_0"; if that is
// taken, "generated_1001_0" is tried next.
QString newId(int place, const StoryTalkParser::TakenId &taken) {
    qint64 ms = Clock::nowMillis();
    const QString suffix = QLatin1Char('_') + QString::number(place);
    QString id = QStringLiteral("generated_") + QString::number(ms) + suffix;
    while (taken && taken(id)) id = QStringLiteral("generated_") + QString::number(++ms) + suffix;
    return id;
}

} // namespace

QString StoryTalkParser::startLine() { return L("开始解析生成的对话内容...", "Start parsing generated talks"); }

QString StoryTalkParser::resultLine(qsizetype count) {
    const QString n = QString::number(count);
    return L("解析结果：成功解析 " + n + " 句对话", "Parsing generated talks result: " + n);
}

Json StoryTalkParser::parse(const QString &reply, const Json &roles, const TakenId &taken) {
    // Matches a list number standing alone, such as "3." or "12)". A line like "3. Ann: hi" does
    // not match and is looked up under the name "3. Ann".
    static const QRegularExpression bareNumber(QStringLiteral("^\\d+[\\.\\)]\\s*$"));
    static const QString markers[] = {QStringLiteral("[旁白]"), QStringLiteral("[Narration]")};

    ThinkingLog::log(startLine());
    ThinkingLog::log(L("原始文本长度: ", "Generated text length: ") + QString::number(reply.size()));

    Json out = Json::array();
    const auto add = [&](const char *type, Json roleId, const QString &text) {
        Json talk = Json::object();
        // The size is read before the talk is appended, so places count from 0, while the numbers
        // in the log below count from 1.
        talk["id"] = fromQString(newId(int(out.size()), taken));
        talk["type"] = type;
        talk["role_id"] = std::move(roleId);
        talk["text"] = fromQString(text);
        out.push_back(std::move(talk));
    };

    for (const QString &raw : reply.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || bareNumber.match(line).hasMatch()) continue;
        bool narration = false;
        for (const QString &marker : markers) {
            if (!line.startsWith(marker)) continue;
            narration = true;
            const QString text = line.mid(marker.size()).trimmed();
            if (!text.isEmpty()) add("aside", "narrator", text);
            break;
        }
        // A marked line ends here even when its text was empty. "[Narration] Ann: hi" is therefore
        // one aside with the text "Ann: hi", not a line of Ann.
        if (narration) continue;
        // Only the first colon splits: "Ann: at 10:30" gives "Ann" and "at 10:30". A line that
        // starts with a colon has no name and is dropped.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) continue;
        const QString name = line.left(colon).trimmed();
        const QString text = line.mid(colon + 1).trimmed();
        if (text.isEmpty()) continue;
        const Json *role = roleNamed(roles, name);
        if (!role) continue;
        const auto id = role->find("id");
        // A role without an id still speaks, with a null `role_id`.
        add("dialogue", id == role->end() ? Json() : *id, text);
    }

    ThinkingLog::log(resultLine(qsizetype(out.size())));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Json &talk = out[i];
        const Json *role = StoryDocument::roleIn(roles, talk.at("role_id"));
        // A talk whose `role_id` leads to no role is logged under the narration name.
        const QString name = role ? StoryDocument::textAt(*role, "name") : L("旁白", "Narration");
        ThinkingLog::log(L("解析的对话内容：", "Parsing generated talks content: ") + QString::number(i + 1) +
                         QStringLiteral(". ") + name + QStringLiteral(": ") + StoryDocument::textAt(talk, "text"));
    }
    return out;
}
