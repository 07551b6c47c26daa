#pragma once
// Page preparation: the environment a LivePage sees (window.kovra.env) and the HTML it is
// loaded with, the data, environment and SDK scripts injected.
//
// Data reaches the page as data: every JSON text written into a script has "<", ">", "&",
// U+2028 and U+2029 as \u escapes, so "</script>" inside a value ends no script. No API
// configuration or key is ever part of the environment. Variables are never logged.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QRgb>
#include <QString>
#include <optional>

class StorageService;

namespace LivePagePreparation {

struct EnvironmentInput {
    // The conversation; none (the editor's preview), "" and "0" give no history.
    std::optional<QString> chatId;
    // {role, mask} of the chat page (pictures already file URLs); may be absent.
    std::optional<Json> chatEnvironment;
    // The theme's seed colour; none leaves primaryColor out.
    std::optional<QRgb> seedColor;
};

// The merged environment: the stored LivePage variables, then the chat environment over
// them, primaryColor ("#RRGGBB", upper case), every text that reads as a number turned into
// that number (numberFromText), and history (up to the 10 newest live messages, oldest
// first, {role, content}) when the page belongs to a chat. A failure of the variables
// gives the chat environment alone; one of the history leaves history out. Never throws.
QCoro::Task<Json> buildEnvironment(StorageService &storage, EnvironmentInput input);

// "#" + the red, green and blue bytes as six upper-case hexadecimal digits.
QString primaryColorText(QRgb seed);
// A text that reads as a number: optional sign, digits, optional "." and digits. An integer
// within 64 bits becomes an integer ("007" → 7), a longer one or one with a fraction a real.
// Anything else: none.
std::optional<Json> numberFromText(const QString &text);
// Every text value of the object that reads as a number replaced by the number; other
// values unchanged.
Json convertNumbers(const Json &environment);

// Compact JSON safe inside a <script> element (see above); invalid UTF-8 is replaced.
QString scriptJson(const Json &value);
// The three scripts in one block: data, environment, SDK.
QString scriptBlock(const Json &data, const Json &environment);
// The HTML with scriptBlock inserted right before the first "</head>", else right after the
// first "<body>", else before the whole text (exact, case-sensitive matches).
QString injectHtml(const QString &html, const Json &data, const Json &environment);

// The SDK text (two <script> elements): window.kovra.kv, ai, fetch, livepage.go and the
// error reporters. It talks to the native side through Qt WebChannel: it expects
// `QWebChannel` and `qt.webChannelTransport` (qwebchannel.js injected at document creation,
// main frame only) and the channel object "kovraBridge" (LivePageBridgeObject). Calls made
// before the channel connects are queued.
const QString &sdkText();

} // namespace LivePagePreparation
