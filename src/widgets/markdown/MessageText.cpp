/*
 * Turns message text into an ordered list of segments, working on plain strings without any
 * widget. The plan() function picks the route: LivePage content is split first and its text parts
 * go through the details and think split, while other content goes straight to the details split,
 * the think split or a single Markdown segment. The details route repairs the tags, finds the
 * outermost blocks and hands the text around them to the think split. Spacing adds up on the way,
 * as each outer level widens the edges of what the inner one returned.
 */
#include "widgets/markdown/MessageText.h"

#include "l10n/L.h"
#include "utils/filters/LivePageExtractor.h"
#include "utils/filters/StatusBarExtractor.h"
#include "utils/filters/TextChars.h"

#include <QRegularExpression>

namespace {
// Tags are matched literally and by case, so "<details open>" or "<THINK>" stays ordinary text.
const QString kDetailsOpen = QStringLiteral("<details>");
const QString kDetailsClose = QStringLiteral("</details>");
const QString kSummaryOpen = QStringLiteral("<summary>");
const QString kSummaryClose = QStringLiteral("</summary>");
const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

bool isBlank(const QString &text) { return trimText(text).isEmpty(); }

TextSegment markdown(const QString &text, int top, int bottom) {
    TextSegment s;
    s.kind = TextSegment::Kind::Markdown;
    s.text = text;
    s.top = top;
    s.bottom = bottom;
    return s;
}
// Adds the outer spacing to the first and last part only, on top of what they already carry. For
// example, "a<think>b</think>" placed before a details block comes in with a bottom of 4 on its
// think part and leaves with 8. The early return matters because front() and back() on an empty
// vector are undefined.
void append(std::vector<TextSegment> &to, std::vector<TextSegment> parts, int top, int bottom) {
    if (parts.empty()) return;
    parts.front().top += top;
    parts.back().bottom += bottom;
    for (auto &p : parts) to.push_back(std::move(p));
}
} // namespace

// Covers every field of the struct. A field added later must be added here too, or two segments
// that differ only in it would compare equal.
bool TextSegment::operator==(const TextSegment &o) const {
    return kind == o.kind && text == o.text && summary == o.summary && thinking == o.thinking && slug == o.slug &&
           data == o.data && top == o.top && bottom == o.bottom;
}

namespace MessageText {

QString defaultDetailsLabel() { return L("详情", "Details"); }

// Appends one closer for each opener in excess of the closers, then lets the structure pass handle
// order, which counting can't see. If anything throws, the text comes back unrepaired.
QString fixIncompleteDetailsTags(const QString &text) {
    try {
        QString fixed = text;
        const qsizetype opens = text.count(kDetailsOpen);
        const qsizetype closes = text.count(kDetailsClose);
        for (qsizetype i = closes; i < opens; ++i) fixed += QStringLiteral("\n") + kDetailsClose;
        return validateAndFixDetailsStructure(fixed);
    } catch (...) {
        return text;
    }
}

// Walks the text pairing each opener with the next closer, ignoring nesting, and appends a closer
// when none follows. This catches "</details><details>", where the counts are equal yet the opener
// is never closed.
QString validateAndFixDetailsStructure(const QString &text) {
    QString fixed = text;
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = fixed.indexOf(kDetailsOpen, pos);
        if (open < 0) break;
        const qsizetype close = fixed.indexOf(kDetailsClose, open);
        if (close < 0) {
            fixed += QStringLiteral("\n") + kDetailsClose;
            break;
        }
        pos = close + kDetailsClose.size();
    }
    return fixed;
}

// Returns where the closer of the block opened at `start` begins, or -1 when it has none; `start`
// must be the position of an opener. In "<details>a<details>b</details>c</details>" with start 0,
// the opener at 10 raises the depth to 2, the closer at 20 brings it back to 1, and the closer at
// 31 is returned.
int findMatchingDetailsEnd(const QString &text, int start) {
    int depth = 1;
    qsizetype pos = start + kDetailsOpen.size();
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(kDetailsOpen, pos);
        const qsizetype close = text.indexOf(kDetailsClose, pos);
        if (close < 0) return -1;
        if (open < 0 || close < open) {
            if (depth == 1) return int(close);
            --depth;
            pos = close + kDetailsClose.size();
        } else {
            ++depth;
            pos = open + kDetailsOpen.size();
        }
    }
    return -1;
}

std::vector<DetailsBlock> parseDetailsBlocks(const QString &text) {
    std::vector<DetailsBlock> blocks;
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(kDetailsOpen, pos);
        if (start < 0) break;
        const int close = findMatchingDetailsEnd(text, int(start));
        if (close < 0) break;
        const QString inner = text.mid(start + kDetailsOpen.size(), close - start - kDetailsOpen.size());
        DetailsBlock b;
        b.start = int(start);
        b.end = close + int(kDetailsClose.size());
        // The first "</summary>" after the first "<summary>" (an earlier closer is text).
        const qsizetype so = inner.indexOf(kSummaryOpen);
        const qsizetype sc = so >= 0 ? inner.indexOf(kSummaryClose, so + kSummaryOpen.size()) : -1;
        if (so >= 0 && sc >= 0) {
            b.summary = inner.mid(so + kSummaryOpen.size(), sc - so - kSummaryOpen.size());
            b.content = inner.mid(sc + kSummaryClose.size());
        } else {
            b.summary = defaultDetailsLabel();
            b.content = inner;
        }
        blocks.push_back(b);
        // Jumping past the whole block keeps nested blocks out of the list; they remain as raw
        // tags inside the content of the outer one.
        pos = b.end;
    }
    return blocks;
}

// Splits at the first think block only, and later think tags stay in the text after it.
// "a<think>b</think>c" gives a with spacing 0 and 4, the reasoning with 4 and 4, and c with 4 and
// 0. Without a closer, everything after the opener is reasoning and the segment is marked as still
// thinking.
std::vector<TextSegment> thinkPlan(const QString &text) {
    std::vector<TextSegment> out;
    const qsizetype open = text.indexOf(kThinkOpen);
    if (open < 0) {
        out.push_back(markdown(text, 0, 0));
        return out;
    }
    // The closer is searched from just after the opener: an earlier one stays text.
    const qsizetype close = text.indexOf(kThinkClose, open + kThinkOpen.size());
    const QString before = text.left(open);
    TextSegment think;
    think.kind = TextSegment::Kind::Think;
    QString after;
    if (close >= 0) {
        think.text = text.mid(open + kThinkOpen.size(), close - open - kThinkOpen.size());
        after = text.mid(close + kThinkClose.size());
        think.thinking = false;
    } else {
        think.text = text.mid(open + kThinkOpen.size());
        think.thinking = true;
    }
    think.top = 4;
    think.bottom = 4;
    if (!before.isEmpty()) out.push_back(markdown(before, 0, 4));
    out.push_back(think);
    if (!after.isEmpty()) out.push_back(markdown(after, 4, 0));
    return out;
}

std::vector<TextSegment> detailsPlan(const QString &text) {
    // Block positions refer to the repaired text, so all slicing below must use `fixed`, not
    // `text`.
    const QString fixed = fixIncompleteDetailsTags(text);
    const std::vector<DetailsBlock> blocks = parseDetailsBlocks(fixed);
    if (blocks.empty()) return thinkPlan(fixed);
    std::vector<TextSegment> out;
    int cursor = 0;
    for (const DetailsBlock &b : blocks) {
        const QString between = fixed.mid(cursor, b.start - cursor);
        // Blank text between blocks is dropped, so line breaks there don't become empty bodies
        // with their own spacing.
        if (!isBlank(between)) append(out, thinkPlan(between), 0, 4);
        TextSegment d;
        d.kind = TextSegment::Kind::Details;
        d.summary = trimText(b.summary);
        d.text = trimText(b.content);
        d.top = 4;
        d.bottom = 4;
        out.push_back(d);
        cursor = b.end;
    }
    const QString rest = fixed.mid(cursor);
    if (!isBlank(rest)) append(out, thinkPlan(rest), 4, 0);
    return out;
}

std::vector<TextSegment> detailsAndThinkPlan(const QString &text) {
    return text.contains(kDetailsOpen) ? detailsPlan(text) : thinkPlan(text);
}

std::vector<TextSegment> plan(const QString &content) {
    if (LivePageExtractor::hasLivePageTag(content)) {
        std::vector<TextSegment> out;
        const Json parts = LivePageExtractor::splitContentWithLivePages(content);
        for (const Json &part : parts) {
            const std::string type = part.value("type", std::string());
            if (type == "text") {
                const QString text = toQString(part.value("content", std::string()));
                // Skipping blank text here also lets `out` stay empty, which triggers the fallback
                // below.
                if (isBlank(text)) continue;
                append(out, detailsAndThinkPlan(text), 2, 2);
            } else if (type == "livepage") {
                TextSegment s;
                s.kind = TextSegment::Kind::LivePage;
                s.slug = toQString(part.value("slug", std::string()));
                s.text = toQString(part.value("content", std::string()));
                // A part without data gets an empty object, so `data` is not left as a null value.
                s.data = part.contains("data") ? part["data"] : Json::object();
                out.push_back(std::move(s));
            }
        }
        // When the split yields nothing to show, the whole content is planned as if it had no
        // LivePage tag.
        if (!out.empty()) return out;
        return detailsAndThinkPlan(content);
    }
    if (content.contains(kDetailsOpen)) return detailsPlan(content);
    if (content.contains(kThinkOpen)) return thinkPlan(content);
    std::vector<TextSegment> out;
    out.push_back(markdown(content, 0, 0));
    return out;
}

// Copies the text between matches and swaps each marker for its number: "^^recall slice 3^^"
// becomes "³". Numbers other than 1 to 9 have no single character in the table, so 0 and 12 are
// written as plain digits.
QString replaceRecallMarkers(const QString &text) {
    static const QRegularExpression marker(QStringLiteral("\\^\\^recall slice (\\d+)\\^\\^"));
    // Each of these characters is one UTF-16 unit, so the digit minus '1' indexes it directly: '1'
    // gives 0 and '9' gives 8.
    static const QString superscripts = QStringLiteral("¹²³⁴⁵⁶⁷⁸⁹");
    if (!text.contains(QLatin1String("^^recall slice "))) return text;
    QString out;
    qsizetype last = 0;
    auto it = marker.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString digits = m.captured(1);
        if (digits.size() == 1 && digits[0] >= QLatin1Char('1') && digits[0] <= QLatin1Char('9'))
            out += superscripts[digits[0].unicode() - '1'];
        else out += digits;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

// Text is trimmed here only when it has no status bar tag; otherwise the extractor's result is
// used as it comes. Markers are replaced last, on the text that remains.
QString prepareMarkdownBody(const QString &text) {
    if (!text.contains(QLatin1String("<statusBar>")))
        return replaceRecallMarkers(text.isEmpty() ? text : trimText(text));
    return replaceRecallMarkers(StatusBarExtractor::removeStatusBarTags(text));
}

} // namespace MessageText
