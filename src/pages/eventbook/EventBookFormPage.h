#pragma once
// The form that adds an event book or edits a book's name, author, author link and
// description: a page on its opener's navigator. Save checks the name and the link, writes
// the book and closes with yes; a failed write says so and keeps the form open.

#include "core/Json.h"

#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class TextareaWithFullScreen;

class EventBookFormPage : public FormScreen {
    Q_OBJECT
public:
    // No book: add mode. `onSaved` is called once the book has been written.
    EventBookFormPage(std::optional<Json> book, std::function<void()> onSaved, QWidget *parent = nullptr);

    QCoro::Task<> save();

private:
    std::optional<Json> m_book;
    std::function<void()> m_onSaved;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_author = nullptr;
    QLineEdit *m_link = nullptr;
    TextareaWithFullScreen *m_desp = nullptr;
    bool m_saving = false;
};
