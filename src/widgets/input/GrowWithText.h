#pragma once
// A multi-line field that grows with its text: between `minLines` and `maxLines` lines of its
// font (wrapped lines count), then it scrolls. The height follows every edit and every change
// of the field's width. Owned by the field.

#include <QObject>

class QPlainTextEdit;

class GrowWithText : public QObject {
public:
    GrowWithText(QPlainTextEdit *field, int minLines, int maxLines);

    // The lines the text takes at the field's current width, counted up to maxLines + 1.
    int lines() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QPlainTextEdit *m_field;
    int m_minLines;
    int m_maxLines;
};
