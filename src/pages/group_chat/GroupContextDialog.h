#pragma once
// "Last context": the messages of the most recent role request with their token counts, and
// "Copy all" onto the clipboard.

#include "core/Json.h"

#include <QDialog>
#include <vector>

class GroupContextDialog : public QDialog {
    Q_OBJECT
public:
    GroupContextDialog(std::vector<Json> context, QWidget *parent = nullptr);

    void copyAll();

private:
    std::vector<Json> m_context;
};
