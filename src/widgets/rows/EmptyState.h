#pragma once
// The centred state of a list screen with nothing to list: a large icon, a line of large text,
// an optional hint under it in the muted colour and an optional button (add the first item).

#include <QIcon>
#include <QString>
#include <functional>

class QWidget;

class EmptyState {
public:
    struct Options {
        QString name;     // the widget's object name
        QIcon icon;       // drawn at iconSize
        int iconSize = 64;
        QString text;
        QString textName; // the text label's object name
        QString hint;     // none: no hint line
        QString hintName;
        QString buttonText; // none: no button
        QString buttonName;
        QIcon buttonIcon;
        std::function<void()> onClick;
    };
    static QWidget *make(QWidget *parent, const Options &options);
};
