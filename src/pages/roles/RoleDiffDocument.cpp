/*
 * Turns diff segments into coloured runs of a QTextDocument, appended in list order in a single
 * pass, so the segments must already be in reading order. Any op other than Insert or Delete is
 * drawn as normal text.
 */
#include "pages/roles/RoleDiffDocument.h"
#include "widgets/theme/MonospaceFont.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

const QColor RoleDiffDocument::kInsertText(0x38, 0x8E, 0x3C);
const QColor RoleDiffDocument::kInsertBackground(0xE8, 0xF5, 0xE9);
const QColor RoleDiffDocument::kDeleteText(0xD3, 0x2F, 0x2F);
const QColor RoleDiffDocument::kDeleteBackground(0xFF, 0xEB, 0xEE);

void RoleDiffDocument::fill(QTextDocument &document, const std::vector<DiffSegment> &segments, const QColor &normalText) {
    const QFont font = MonospaceFont::font(kFontPointSize);
    document.clear();
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    // The edit block groups all the inserts into one change, so the document isn't updated anew
    // for each segment.
    cursor.beginEditBlock();
    QTextCharFormat normal;
    normal.setFont(font);
    normal.setForeground(normalText);
    // The coloured formats copy the normal one, so its font must be set first.
    QTextCharFormat inserted = normal;
    inserted.setForeground(kInsertText);
    inserted.setBackground(kInsertBackground);
    QTextCharFormat deleted = normal;
    deleted.setForeground(kDeleteText);
    deleted.setBackground(kDeleteBackground);
    for (const DiffSegment &s : segments) {
        const QTextCharFormat &format = s.op == DiffSegment::Insert   ? inserted
                                        : s.op == DiffSegment::Delete ? deleted
                                                                      : normal;
        cursor.insertText(s.text, format);
    }
    cursor.endEditBlock();
}
