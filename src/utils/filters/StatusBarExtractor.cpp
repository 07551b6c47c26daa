/*
 * Handles the <statusBar> markup in two separate ways: one path cuts it out of a text, the other
 * reads the child elements of the last message into a JSON object. The reading path runs the
 * message through MarkdownUtils::cleanCodeBlocks before it looks for the element. An exception
 * from the regex work is logged and ends in a fallback, the unchanged text or an empty object.
 */
#include "StatusBarExtractor.h"

#include "MarkdownUtils.h"
#include "TextChars.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

QString StatusBarExtractor::removeStatusBarTags(const QString &text) {
    if (text.isEmpty()) return text;
    try {
        // The lazy quantifier ends each match at the nearest closing tag, so text between two bars
        // survives. [\s\S] lets a bar span several lines.
        static const EcmaRegex bar = EcmaRegex::compile(QStringLiteral("<statusBar>[\\s\\S]*?</statusBar>"),
                                                        QStringLiteral("g"));
        return trimText(bar.replace(text, QString()));
    } catch (const std::exception &e) {
        qDebug().noquote() << "StatusBarExtractor: removing the status bar failed:" << e.what();
        return text;
    }
}

Json StatusBarExtractor::extractFromMessages(const Json &messages) {
    if (!messages.is_array() || messages.empty()) return Json::object();
    const Json &last = messages.back();
    const QString content = last.is_object() ? str(last, "content") : QString();
    return extractStatusBarFromContent(MarkdownUtils::cleanCodeBlocks(content));
}

Json StatusBarExtractor::extractStatusBarFromContent(const QString &content) {
    Json fields = Json::object();
    try {
        static const EcmaRegex bar = EcmaRegex::compile(QStringLiteral("<statusBar>([\\s\\S]*?)</statusBar>"));
        // \1 makes the closing tag repeat the whole opening text, so <a>1</b> yields no field.
        static const EcmaRegex field = EcmaRegex::compile(QStringLiteral("<([^>]+)>([\\s\\S]*?)</\\1>"),
                                                          QStringLiteral("g"));
        const std::optional<EcmaMatch> m = bar.exec(content);
        if (!m) return fields;
        const QString inner = trimText(m->captured(1));
        for (const EcmaMatch &f : field.matchAll(inner)) {
            const QString name = trimText(f.captured(1));
            const QString value = trimText(f.captured(2));
            // A repeated name overwrites the earlier value: <hp>10</hp><hp>12</hp> leaves hp as
            // "12".
            if (!name.isEmpty() && !value.isEmpty()) fields[fromQString(name)] = fromQString(value);
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "StatusBarExtractor: reading the status bar failed:" << e.what();
        return Json::object();
    }
    return fields;
}
