#pragma once
// The crop's answer: a picture the crop wrote into the temporary folder, readable only by the
// user, which goes when its holder lets it go (the end of the crop for whoever asked). It
// reads as its path where a path is wanted, so a caller copies it to where it keeps pictures
// and drops the answer.
#include "core/ScratchFile.h"

using CropFile = ScratchFile;
