#pragma once
// Numbers written as text the way stored records and prompts expect them:
// a whole real keeps ".0" (1.0), other reals take the shortest form that reads back
// to the same value (0.30000000000000004); exponents from 1e21 and below 1e-6.

#include <QString>

QString numberText(double value);
QString numberText(qint64 value);
QString numberText(int value);
