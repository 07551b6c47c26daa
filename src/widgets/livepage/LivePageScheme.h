#pragma once
// The secure scheme "kovra-livepage" that LivePages load from: each page is served from
// memory under its own address, kovra-livepage://<slug>/<generation> (no size limit such as
// setHtml's 2 MB, and no "about:blank" shared by all pages). The scheme must be registered
// before the application object exists.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace LivePageScheme {

inline constexpr char kName[] = "kovra-livepage";

// Registers the scheme with the web engine; call once in main() before QApplication.
void registerScheme();
// The address of one page: the slug as host when it is a plain host name (else "page"), the
// generation as path.
QUrl urlFor(const QString &slug, quint64 generation);

} // namespace LivePageScheme
