/*
 * Asks the shared ad blocker about each request's address and blocks on a yes.
 */
#include "pages/browser/BrowserRequestInterceptor.h"

#include "services/browser/AdBlockerService.h"

void BrowserRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info) {
    if (AdBlockerService::instance().shouldBlockUrl(info.requestUrl())) info.block(true);
}
