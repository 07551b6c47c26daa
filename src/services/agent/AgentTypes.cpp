/*
 * Splits a chat request into the parts of an agent run by first copying the messages into the
 * history, then taking the last one out again when it is the user's.
 */
#include "services/agent/AgentTypes.h"

#include "l10n/L.h"

AgentInput AgentInput::fromRequest(const AIChatRequest &request) {
    AgentInput input;
    for (const AIMessage &message : request.messages) {
        AgentHistoryMessage h;
        // Any role besides system and user is taken as the model's.
        h.role = message.role == AIMessageRole::system ? AgentHistoryMessage::Role::system
                 : message.role == AIMessageRole::user ? AgentHistoryMessage::Role::user
                                                       : AgentHistoryMessage::Role::model;
        h.text = message.content;
        input.history.append(h);
    }
    if (request.messages.isEmpty()) return input;
    const AIMessage &last = request.messages.last();
    input.prompt = last.content;
    if (last.role != AIMessageRole::user) return input;
    input.history.removeLast();
    for (const QString &url : last.imageUrls.value_or(QStringList())) {
        if (!url.startsWith(QLatin1String("data:image/"))) continue;
        const qsizetype comma = url.indexOf(QLatin1Char(','));
        if (comma < 0) throw AIError(L("图片数据地址无效（缺少 \",\"）", "Invalid image data URL (no \",\")"));
        const qsizetype colon = url.indexOf(QLatin1Char(':'));
        const qsizetype semicolon = url.indexOf(QLatin1Char(';'));
        AgentAttachment a;
        // The type runs from the colon to the semicolon, or to the comma if no semicolon lies
        // between them. For "data:image/png;base64,AAAA" the positions are 4, 14 and 21, so nine
        // characters from 5 give "image/png" and the name becomes "image.png".
        a.mimeType = url.mid(colon + 1, (semicolon > colon && semicolon < comma ? semicolon : comma) - colon - 1);
        a.data = QByteArray::fromBase64(url.mid(comma + 1).toLatin1());
        a.name = QStringLiteral("image.") + a.mimeType.section(QLatin1Char('/'), 1);
        input.attachments.append(a);
    }
    return input;
}
