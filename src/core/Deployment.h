#pragma once
// Deployment settings (support addresses, cloud server and its allowed domains, provider
// hosts, referral and invitation values), compiled in from config/deployment.json.

#include <QString>
#include <QStringList>
#include <optional>

namespace Deployment {
// The value of one setting; "" when the deployment leaves it empty or does not name it.
QString value(const char *key);
// A setting that is a list of texts (entries that are not texts are left out); empty when
// the deployment does not name it or gives another kind of value.
QStringList list(const char *key);

// Replace a setting for the tests of this process; none restores the shipped value.
void setListForTests(const char *key, std::optional<QStringList> values);
void setValueForTests(const char *key, std::optional<QString> value);
} // namespace Deployment
