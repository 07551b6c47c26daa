#pragma once
// The one web profile of LivePages: off the record (nothing on disk: no cookies, cache or
// storage survive the process), no downloads, the kovra-livepage scheme served from memory.

class QWebEngineProfile;
class LivePageSchemeHandler;

namespace LivePageWebProfile {

// Made on first use, owned by the application object.
QWebEngineProfile *profile();
LivePageSchemeHandler *schemeHandler();

} // namespace LivePageWebProfile
