#include "widgets/rows/EmptyState.h"

#include "widgets/theme/AppTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QWidget *EmptyState::make(QWidget *parent, const Options &o) {
    const auto &colors = AppTheme::colors();
    auto *box = new QWidget(parent);
    box->setObjectName(o.name);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    auto *icon = new QLabel(box);
    icon->setPixmap(o.icon.pixmap(o.iconSize, o.iconSize));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *text = new QLabel(o.text, box);
    text->setObjectName(o.textName);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 14pt;"));
    column->addWidget(text);
    if (!o.hint.isEmpty()) {
        auto *hint = new QLabel(o.hint, box);
        hint->setObjectName(o.hintName);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
        column->addWidget(hint);
    }
    if (!o.buttonText.isEmpty()) {
        auto *button = new QPushButton(o.buttonIcon, o.buttonText, box);
        button->setObjectName(o.buttonName);
        if (o.onClick) QObject::connect(button, &QPushButton::clicked, box, o.onClick);
        column->addWidget(button, 0, Qt::AlignCenter);
    }
    column->addStretch(1);
    return box;
}
