#pragma once
// Deployment settings (support addresses, cloud server, provider hosts, referral and
// invitation values), compiled in from config/deployment.json.

#include <QString>

namespace Deployment {
// The value of one setting; "" when the deployment leaves it empty or does not name it.
QString value(const char *key);
} // namespace Deployment
