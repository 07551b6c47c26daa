#pragma once
// Icons from the bundled SVG sets (Feather, Material filled and outlined), drawn in a chosen
// colour: the sets paint with "currentColor" (Feather) or black (Material), which is replaced.

#include <QColor>
#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

class AppIcons {
public:
    enum class Set { Feather, Material, MaterialOutlined };

    // A null icon when the set has no such name.
    static QIcon icon(Set set, const QString &name, const QColor &color, int size = 24);
    static QIcon feather(const QString &name, const QColor &color, int size = 24) {
        return icon(Set::Feather, name, color, size);
    }
    static QIcon material(const QString &name, const QColor &color, int size = 24) {
        return icon(Set::Material, name, color, size);
    }
    // The resource path of an icon, e.g. ":/icons/feather/copy.svg".
    static QString resourcePath(Set set, const QString &name);

    // A flat icon button of a page (bars, rows, dialogs): the Feather icon in the colour, the
    // object name, the tooltip and the pointing hand.
    static QToolButton *toolButton(QWidget *parent, const QString &name, const QString &icon, const QColor &colour,
                                   const QString &tip = {});
    // The same with an icon of any set.
    static QToolButton *toolButton(QWidget *parent, const QString &name, const QIcon &icon, const QString &tip = {});
};
