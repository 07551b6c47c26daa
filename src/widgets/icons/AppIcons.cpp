/*
 * Turns a bundled SVG into a coloured QIcon by rewriting its text before rendering, and builds the
 * flat buttons that carry such icons. The colour's RGB goes into the markup while its alpha
 * becomes painter opacity. Finished icons stay in a process-wide table; failures are not stored.
 */
#include "widgets/icons/AppIcons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QToolButton>

QToolButton *AppIcons::toolButton(QWidget *parent, const QString &name, const QString &icon, const QColor &colour,
                                  const QString &tip) {
    return toolButton(parent, name, feather(icon, colour), tip);
}

QToolButton *AppIcons::toolButton(QWidget *parent, const QString &name, const QIcon &icon, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QString AppIcons::resourcePath(Set set, const QString &name) {
    switch (set) {
    case Set::Feather: return QStringLiteral(":/icons/feather/%1.svg").arg(name);
    case Set::Material: return QStringLiteral(":/icons/material/%1.svg").arg(name);
    case Set::MaterialOutlined: return QStringLiteral(":/icons/material-outlined/%1.svg").arg(name);
    }
    return QString();
}

QIcon AppIcons::icon(Set set, const QString &name, const QColor &color, int size) {
    // Unlocked, and filled with pixmaps, so it belongs to the GUI thread. Nothing is evicted: each
    // new colour or size adds an entry.
    static QHash<QString, QIcon> cache;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(set)).arg(name, color.name(QColor::HexArgb)).arg(size);
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QFile file(resourcePath(set, name));
    if (!file.open(QIODevice::ReadOnly)) return QIcon();
    QByteArray svg = file.readAll();
    // HexRgb leaves the alpha out: #80FF0000 is written as #ff0000, and its half transparency
    // comes from setOpacity below.
    const QByteArray colour = color.name(QColor::HexRgb).toLatin1();
    if (svg.contains("currentColor")) {
        svg.replace("currentColor", colour);
    } else {
        // Material paths carry no fill: give the root element one.
        svg.replace("<svg ", "<svg fill=\"" + colour + "\" ");
    }
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return QIcon();
    QIcon result;
    // A size of 24 gives 24 and 48 pixel squares with ratios 1 and 2, so dense screens need no
    // upscaling.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    cache.insert(key, result);
    return result;
}
