#pragma once
// A PNG card that the browser wrote into the temporary folder for its import: the role editor
// crops the avatar from it and copies it as the background. It is removed when its holder
// lets it go, so it lives only as long as the import (the editor closed, the import declined
// or failed); what a run cut off left behind goes at the next start (removeLeftovers).
// Move-only: one holder removes the file once.
#include "core/ScratchFile.h"

#include <QString>

class TemporaryPng : public ScratchFile {
public:
    using ScratchFile::ScratchFile;

    // Whether a file name is one of these pictures: "<digits>.png" or "<digits> (<n>).png".
    static bool isOwnName(const QString &fileName);
    // Removes the plain files of such names from the temporary root and from the folder
    // earlier versions shared between data folders; nothing else there (no other file, no
    // folder, no link).
    static void removeLeftovers();
};
