#pragma once
// The full-window form of the library for a new book and for an existing one: title (the
// file name), group and text. Save (also Ctrl+S) checks that title and text are not empty
// and closes accepted; the close button and Esc cancel. It writes nothing itself.
//
// An existing book's text arrives after the form opens: while it is read, a progress bar
// stands in place of the text box and Save waits (showReading); then either the text
// (setContent) or, for a book larger than kMaxContentBytes, a note that says so
// (showTooLarge). With the note the book's text and title stay as they are; its group can
// still be changed and saved. A book whose file is not valid UTF-8 shows its text read-only
// under a note that says why; its title and group can still be changed.
//
// The text counts as changed only when the user changed it: loadedContent() is the text as
// the text box read it back when it was set (line ends as "\n", no-break spaces as spaces),
// so a book's CRLF or lone CR never counts as an edit.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class TextareaWithFullScreen;

class KnowledgeBookEditDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Create, Edit };
    // The largest book file (UTF-8 bytes) the text box takes: setting and laying out a text
    // holds the window about 40 ms a megabyte of short lines (bench/knowledge_editor), so a
    // larger one would hold it too long.
    static constexpr qint64 kMaxContentBytes = 4 << 20;
    // "This book is <size>, more than the editor can open (<kMaxContentBytes>)." (also Chinese).
    static QString sizeNote(qint64 bytes);

    // Sized to the window it covers.
    KnowledgeBookEditDialog(Mode mode, QWidget *window, const QString &title = {}, const QString &group = {},
                            const QString &content = {});

    // The values as typed, untrimmed; content() is "" unless holdsContent().
    QString bookTitle() const;
    QString group() const;
    QString content() const;

    // The reading's progress (0 to 100) in place of the text box; title and Save wait.
    void showReading(int percent);
    // The book's text, read whole: the text box shows it and the title can be changed. A text
    // that is not `editable` (its file is not valid UTF-8) is shown read-only under the note.
    void setContent(const QString &text, bool editable = true);
    // The book's file of `bytes` is too large: the note instead of the text box, the title kept.
    void showTooLarge(qint64 bytes);
    // True once the text box holds the text (always for a new book).
    bool holdsContent() const { return m_state == State::Holding; }
    // The text box's text as it stood right after setContent; content() differs from it only
    // when the user changed the text.
    QString loadedContent() const { return m_loaded; }

    // Save: warns and stays open while the title or the text is empty.
    void save();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class State { Holding, Reading, TooLarge };
    void retranslate();
    void showState(State state);

    Mode m_mode;
    State m_state = State::Holding;
    QString m_loaded;
    qint64 m_bookBytes = 0;
    QLabel *m_heading = nullptr;
    QToolButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLineEdit *m_title = nullptr;
    QLabel *m_groupLabel = nullptr;
    QLineEdit *m_group = nullptr;
    QLabel *m_contentLabel = nullptr;
    TextareaWithFullScreen *m_content = nullptr;
    QWidget *m_reading = nullptr;
    QLabel *m_readingLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_tooLarge = nullptr;
    QLabel *m_notUtf8 = nullptr;
};
