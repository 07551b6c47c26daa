/*
 * Builds and clears the frame that the colour and font selectors fill. build() creates the widgets
 * under the owner and returns plain pointers to them; Qt's parent tree owns them, so copies of the
 * struct are cheap but must not outlive the owner. A selector calls reset() first and then adds
 * its previews or rows.
 */
#include "widgets/text_style/TextStyleFold.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Takes items until the layout is empty. The layout item is deleted at once because takeAt hands
// it over, but its widget goes through deleteLater, since a rebuild can run inside a signal of a
// widget in this frame.
void empty(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
}
} // namespace

TextStyleFold TextStyleFold::build(QWidget *owner, const QString &name, std::function<void()> toggle) {
    TextStyleFold fold;
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    fold.header = new QToolButton(owner);
    fold.header->setObjectName(name + QStringLiteral("Header"));
    fold.header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fold.header->setMinimumHeight(40);
    fold.header->setCursor(Qt::PointingHandCursor);
    auto *headerRow = new QHBoxLayout(fold.header);
    headerRow->setContentsMargins(12, 4, 8, 4);
    fold.title = new QLabel(fold.header);
    fold.title->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(fold.title, 1);
    // Created without a parent; addLayout makes it a child of the header's row.
    fold.previews = new QHBoxLayout();
    headerRow->addLayout(fold.previews);
    fold.arrow = new QToolButton(fold.header);
    fold.arrow->setAutoRaise(true);
    fold.arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(fold.arrow);
    // With the owner as context object, the connection ends when the owner is destroyed.
    QObject::connect(fold.header, &QToolButton::clicked, owner, std::move(toggle));
    column->addWidget(fold.header);
    fold.body = new QWidget(owner);
    fold.body->setObjectName(name + QStringLiteral("Body"));
    fold.rows = new QVBoxLayout(fold.body);
    fold.rows->setContentsMargins(12, 0, 8, 8);
    column->addWidget(fold.body);
    return fold;
}

void TextStyleFold::reset(const QString &titleText, bool open) const {
    title->setText(titleText);
    arrow->setIcon(AppIcons::feather(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                     AppTheme::colors().onSurface, 18));
    empty(previews);
    empty(rows);
    body->setVisible(open);
}
