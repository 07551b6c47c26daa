/*
 * Maps each licence kind to its strings with plain switches and no stored state. label() gives the
 * display text and also forms the asset file name, while name() gives the enumerator's spelling,
 * which toString() prefixes.
 */
#include "pages/settings/about/LicenseType.h"

namespace LicenseTypes {

// Written out by hand in the order of the enum, so a new kind must be added here as well as in
// both switches.
QList<LicenseType> all() {
    return {LicenseType::apache2, LicenseType::bsd2Clause, LicenseType::bsd3Clause,  LicenseType::bsl,
            LicenseType::mit,     LicenseType::lgpl21,     LicenseType::lgpl3,       LicenseType::gpl3,
            LicenseType::zlib,    LicenseType::ofl11,      LicenseType::publicDomain};
}

QString label(LicenseType type) {
    switch (type) {
    case LicenseType::apache2: return QStringLiteral("Apache-2.0");
    case LicenseType::bsd2Clause: return QStringLiteral("BSD-2-Clause");
    case LicenseType::bsd3Clause: return QStringLiteral("BSD-3-Clause");
    case LicenseType::bsl: return QStringLiteral("BSL");
    case LicenseType::mit: return QStringLiteral("MIT");
    case LicenseType::lgpl21: return QStringLiteral("LGPL-2.1");
    case LicenseType::lgpl3: return QStringLiteral("LGPL-3.0");
    case LicenseType::gpl3: return QStringLiteral("GPL-3.0");
    case LicenseType::zlib: return QStringLiteral("Zlib");
    case LicenseType::ofl11: return QStringLiteral("OFL-1.1");
    case LicenseType::publicDomain: return QStringLiteral("Public-Domain");
    }
    // Reached when the value matches no enumerator; the result is then a null string.
    return {};
}

QString name(LicenseType type) {
    switch (type) {
    case LicenseType::apache2: return QStringLiteral("apache2");
    case LicenseType::bsd2Clause: return QStringLiteral("bsd2Clause");
    case LicenseType::bsd3Clause: return QStringLiteral("bsd3Clause");
    case LicenseType::bsl: return QStringLiteral("bsl");
    case LicenseType::mit: return QStringLiteral("mit");
    case LicenseType::lgpl21: return QStringLiteral("lgpl21");
    case LicenseType::lgpl3: return QStringLiteral("lgpl3");
    case LicenseType::gpl3: return QStringLiteral("gpl3");
    case LicenseType::zlib: return QStringLiteral("zlib");
    case LicenseType::ofl11: return QStringLiteral("ofl11");
    case LicenseType::publicDomain: return QStringLiteral("publicDomain");
    }
    return {};
}

QString toString(LicenseType type) { return QStringLiteral("LicenseType.") + name(type); }

// Changing a label also changes the file that is looked up: gpl3 has the label "GPL-3.0" and so
// leads to "licenses/GPL-3.0.txt".
QString assetPath(LicenseType type) { return QStringLiteral("licenses/") + label(type) + QStringLiteral(".txt"); }

} // namespace LicenseTypes
