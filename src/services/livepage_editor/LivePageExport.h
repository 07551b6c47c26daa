#pragma once
// The LivePage export file: the form's export object, compact, written into the private
// temporary folder as "kovra_livepage_<slug>.json" (replacing an older one), and its copy in
// the Downloads folder. The slug has passed the slug rule, so the name is a plain file name.

#include "services/livepage_editor/LivePageForm.h"

#include <QString>

namespace LivePageExport {

// Writes the file atomically and returns its path; throws std::runtime_error on failure.
QString writeTemporaryFile(const LivePageFields &fields);

// Copies the file into Downloads (else the documents root): its own name, else " (2)",
// " (3)", … before the extension. Returns the copy's path; throws on failure.
QString saveToDownloads(const QString &file);

// The first free path for `fileName` in `folder` by the rule above.
QString freeNumberedPath(const QString &folder, const QString &fileName);

} // namespace LivePageExport
