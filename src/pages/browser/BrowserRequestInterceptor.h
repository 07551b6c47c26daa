#pragma once
// Refuses the requests the ad blocker names; they fail without reaching the network.
#include <QWebEngineUrlRequestInterceptor>

class BrowserRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
