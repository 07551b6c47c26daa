#pragma once
// The browser's web view: its context menu adds "Image to card" for a picture (also one
// inside a link) with an http or https address.
#include <QUrl>
#include <QWebEngineView>

class BrowserWebView : public QWebEngineView {
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

    // The picture address the menu would offer for the last context-menu request, or empty.
    QUrl contextPicture() const;

signals:
    void imageToCardRequested(const QUrl &picture);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
