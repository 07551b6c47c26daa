#pragma once
// The full-window form that creates or edits one common text, shown on the navigator of its
// opener (inside the creator panel): a name field and the text area with its full-screen
// editor. Save trims both; an empty text is refused with a warning and the form stays;
// otherwise the values are handed over and the form closes. Close and Esc change nothing.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class TextareaWithFullScreen;

class CommonTextEditScreen : public QWidget {
    Q_OBJECT
public:
    using OnSave = std::function<void(const QString &name, const QString &text)>;

    CommonTextEditScreen(const QString &name, const QString &text, OnSave onSave, QWidget *parent = nullptr);

    // Shows the form on the context's navigator; resumes once it is gone.
    static QCoro::Task<> open(QWidget *context, QString name, QString text, OnSave onSave);

    void save();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    OnSave m_onSave;
    QLineEdit *m_name = nullptr;
    TextareaWithFullScreen *m_text = nullptr;
};
