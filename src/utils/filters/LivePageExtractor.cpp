#include "LivePageExtractor.h"

#include "TextChars.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

QString LivePageExtractor::removeLivePageTags(const QString &text) {
    if (text.isEmpty())
        return text;
    try {
        static const EcmaRegex tag = EcmaRegex::compile(
            QStringLiteral("<LivePage\\s+slug=\"[^\"]+\"\\s*>[\\s\\S]*?</LivePage>"), QStringLiteral("gi"));
        return trimText(tag.replace(text, QString()));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[LivePage] Removing tags failed:" << e.what();
        return text;
    }
}
