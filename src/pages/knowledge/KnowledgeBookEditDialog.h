#pragma once
// The full-window form of the library for a new book and for an existing one: title (the
// file name), group and text. Save (also Ctrl+S) checks that title and text are not empty
// and closes accepted; the close button and Esc cancel. It writes nothing itself.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TextareaWithFullScreen;

class KnowledgeBookEditDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Create, Edit };
    // Sized to the window it covers.
    KnowledgeBookEditDialog(Mode mode, QWidget *window, const QString &title = {}, const QString &group = {},
                            const QString &content = {});

    // The values as typed, untrimmed.
    QString bookTitle() const;
    QString group() const;
    QString content() const;

    // Save: warns and stays open while the title or the text is empty.
    void save();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    Mode m_mode;
    QLabel *m_heading = nullptr;
    QToolButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLineEdit *m_title = nullptr;
    QLabel *m_groupLabel = nullptr;
    QLineEdit *m_group = nullptr;
    QLabel *m_contentLabel = nullptr;
    TextareaWithFullScreen *m_content = nullptr;
};
