#pragma once
// What the voice services read from the answers of speech endpoints: the detail of a refused
// synthesis and the text of a transcription. Both take the body as it arrived.

#include <QByteArray>
#include <QString>
#include <optional>

namespace SpeechAnswers {

// "Status Code: <status>", then for a body: "\nParse Error: ..." when it is no UTF-8;
// "\nError: <value>" for the first of the keys error, message, detail, description of a JSON
// object (a value that is no text as compact JSON); "\nResponse: <object>" for an object
// without them; "\nResponse: <text>" otherwise. Quotes are cut to kMaxQuoteBytes.
QString errorDetail(int status, const QByteArray &body);
// The text under "text" of a JSON object; std::nullopt when the body is no object or holds
// no text there.
std::optional<QString> transcriptionText(const QByteArray &body);

// The longest quote of a server's text in an error detail (the HTTP layer keeps as much of a
// refused body).
inline constexpr qsizetype kMaxQuoteBytes = 4096;

} // namespace SpeechAnswers
