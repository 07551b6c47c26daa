#pragma once
// The LivePage SDK as the page receives it (see LivePagePreparation::sdkText).

#include <QString>

namespace LivePageSdk {
const QString &text();
}
