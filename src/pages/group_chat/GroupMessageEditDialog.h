#pragma once
// "Edit message": the message's text in a multi-line field (8 lines, focused), Cancel and Save.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

class GroupMessageEditDialog {
public:
    GroupMessageEditDialog() = delete;
    // The field's text on Save, none on Cancel or when the dialog went away.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString content);
};
