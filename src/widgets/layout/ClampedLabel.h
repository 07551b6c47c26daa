#pragma once
// Plain text in at most `maxLines` lines, wrapped at word boundaries; when it needs more, the
// last line ends in "…". Its height follows its width (the lines it needs, up to the limit).

#include <QString>
#include <QStringList>
#include <QWidget>

class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    ClampedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    // The lines drawn at the current width (the last one cut when the text is longer).
    QStringList shownLines() const { return linesFor(width()); }
    bool isClamped() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    int m_maxLines;
};
