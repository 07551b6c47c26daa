#pragma once

#include <QCoro/QCoroTask>

class QWidget;

// The global chat settings: reads the stored values, shows ChatConfigDialog over the context
// and stores what the user submits (the message page size also reaches open chats).
class GlobalChatSettings {
public:
    static QCoro::Task<> open(QWidget *context);
};
