#pragma once
// The full-window editor of TextareaWithFullScreen: a top bar (back, title, "Complete"),
// the editing field over the whole height and a row of quick-insert buttons. It edits its
// own copy; every way of leaving it (back arrow, Complete, Esc, Alt+Left, the mouse's back
// button) finishes with the copy.

#include <QDialog>
#include <QString>
#include <QStringList>

class LongTextEdit;
class QPlainTextEdit;
class QPushButton;

class FullScreenTextEditor : public QDialog {
    Q_OBJECT
public:
    FullScreenTextEditor(const QString &title, const QString &hint, const QString &text, QWidget *window);

    // The five tokens, in button order.
    static const QStringList &quickInsertTokens();
    // Replaces the selection (or inserts at the cursor) with the token; the cursor lands
    // right after it.
    void insertToken(const QString &token);

    QPlainTextEdit *field() const;
    QString text() const;
    QList<QPushButton *> quickInsertButtons() const { return m_buttons; }
    QPushButton *completeButton() const { return m_complete; }

    void reject() override; // Escape finishes like the other ways out

signals:
    void finishedWith(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();
    void fitWindow();

    LongTextEdit *m_field = nullptr;
    QPushButton *m_complete = nullptr;
    QList<QPushButton *> m_buttons;
    bool m_finished = false;
};
