#pragma once
#include <QString>

// A random UUID version 4: 36 lowercase characters with hyphens.
QString uuidV4();
