#pragma once
// The questions and the notice of the card imports, each awaited: the same-name question
// ("cardOverwriteDialog"), the world-book offer ("cardWorldBookDialog") and the notice after
// a world book was imported ("cardWorldBookDone"). Buttons are "<name>No" / "<name>Yes".
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace CardDialogs {

// "Role already exists" / "Role <name> already exists, do you want to overwrite it?";
// true only for Overwrite.
QCoro::Task<bool> askOverwrite(QWidget *parent, QString name);
// "Found world book"; true only for Import.
QCoro::Task<bool> askWorldBook(QWidget *parent);
// "Import Success" with Confirm; returns when it is closed.
QCoro::Task<> showWorldBookImported(QWidget *parent);

} // namespace CardDialogs
