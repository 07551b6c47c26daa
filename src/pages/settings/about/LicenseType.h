#pragma once
// The licence kinds of the acknowledgements, each with its label and the asset of its
// standard text ("licenses/<label>.txt").
#include <QList>
#include <QString>

enum class LicenseType { apache2, bsd2Clause, bsd3Clause, bsl, mit, lgpl21, lgpl3, gpl3, zlib, ofl11, publicDomain };

namespace LicenseTypes {
QList<LicenseType> all();
QString label(LicenseType type);     // "Apache-2.0", "MIT", "LGPL-3.0", ...
QString name(LicenseType type);      // the value's name: "apache2"
QString toString(LicenseType type);  // "LicenseType." + name
QString assetPath(LicenseType type); // "licenses/" + label + ".txt"
} // namespace LicenseTypes
