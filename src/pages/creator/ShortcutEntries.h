#pragma once
// How each shortcut of the creator's board shows and where it leads: its label, its icon and
// the creator panel's route it opens ("" for none: the chat settings open otherwise).

#include <QString>

class ShortcutEntries {
public:
    ShortcutEntries() = delete;

    static QString labelFor(const QString &id);
    static QString iconFor(const QString &id);
    static QString routeFor(const QString &id);
};
