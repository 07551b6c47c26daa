/*
 * Lays out one list row: a 24-pixel picture, then a column of title, address and note that takes
 * the spare width. The constructor does all the work and keeps only the outer line, so buttons
 * added to it afterwards land at the trailing edge.
 */
#include "pages/browser_lists/BrowserEntryCard.h"

#include "widgets/layout/ClampedLabel.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

BrowserEntryCard::BrowserEntryCard(const QString &prefix, const QIcon &icon, const Texts &texts, QWidget *parent)
    : QFrame(parent) {
    const auto &colors = AppTheme::colors();
    const QString name = prefix + QStringLiteral("Row");
    setObjectName(name);
    setProperty("url", texts.url);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    // The selector names this very object, so the background and radius stay off the labels
    // inside; it has to match the object name set above.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                      .arg(name, colors.surfaceContainer.name())
                      .arg(AppTheme::metrics().radius));
    m_line = new QHBoxLayout(this);
    m_line->setContentsMargins(12, 8, 4, 8);
    auto *picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(24, 24));
    m_line->addWidget(picture);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = new ClampedLabel(texts.title, 1, this);
    title->setObjectName(prefix + QStringLiteral("Title"));
    if (texts.boldTitle) {
        // font() gives a read-only reference, so the weight is changed on a copy and set back.
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    column->addWidget(title);
    // The style sheet, not the palette: the application's sheet would win over a palette.
    const QString smallText = QStringLiteral("color: %1; font-size: %2pt;")
                                  .arg(colors.onSurfaceVariant.name())
                                  .arg(AppTheme::metrics().fontSizeSmall);
    auto *address = new ClampedLabel(texts.url, 1, this);
    address->setObjectName(prefix + QStringLiteral("Url"));
    address->setStyleSheet(smallText);
    column->addWidget(address);
    auto *note = new QLabel(texts.note, this);
    note->setObjectName(texts.noteName);
    note->setStyleSheet(smallText);
    column->addWidget(note);
    m_line->addLayout(column, 1);
}
