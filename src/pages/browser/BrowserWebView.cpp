/*
 * Extends the engine's standard context menu with an entry that sends a picture's address out as a
 * signal. The address is taken from the view's last context-menu request when the menu opens.
 */
#include "pages/browser/BrowserWebView.h"

#include "l10n/L.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>

QUrl BrowserWebView::contextPicture() const {
    QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    if (!request || request->mediaType() != QWebEngineContextMenuRequest::MediaTypeImage) return {};
    const QUrl url = request->mediaUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
    return url;
}

void BrowserWebView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QUrl picture = contextPicture();
    if (!picture.isEmpty()) {
        QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        auto *action = new QAction(L("图片转角色卡", "Image to card"), menu);
        action->setObjectName(QStringLiteral("BrowserImageToCardAction"));
        // The address is captured by value, so a later context-menu request cannot change what
        // this entry sends.
        connect(action, &QAction::triggered, this, [this, picture] { emit imageToCardRequested(picture); });
        // With an empty menu first is null, and insertAction then appends.
        menu->insertAction(first, action);
        if (first) menu->insertSeparator(first);
    }
    menu->setObjectName(QStringLiteral("BrowserContextMenu"));
    menu->popup(event->globalPos());
}
