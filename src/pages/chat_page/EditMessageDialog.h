#pragma once
// "Edit message": the message's text in a multi-line field with a full-screen editor;
// Cancel (or closing the dialog) gives no result, Save gives the field's text.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace EditMessageDialog {

QDialog *create(QWidget *parent, const QString &content);
QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString content);

} // namespace EditMessageDialog
