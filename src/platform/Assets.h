#pragma once
#include <QString>

// Finds the data files the build copied from the npm packages (token table, segmenter
// dictionaries, voice-activity model). Looked up in $KOVRA_ASSETS, then beside the
// executable ("assets/" and "../assets/"), then in the installed share folder.
namespace Assets {
// The absolute path of a data file such as "tiktoken/cl100k_base.tiktoken", or "" when absent.
QString path(const QString &relative);
} // namespace Assets
