/*
 * Writes numbers as decimal text. For reals, special values return early; the rest are split into
 * a digit string and a decimal exponent, which decide between plain and exponent notation. The
 * layout works on the magnitude, and the minus sign is put in front at the end.
 */
#include "core/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

QString numberText(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Negative zero compares equal to zero, so only the sign bit tells them apart.
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits and the decimal exponent, then laid out like ECMAScript's
    // Number::toString, with ".0" added to whole values.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    const int k = static_cast<int>(digits.size());
    // For 1234.5 the digits are 12345 and exp10 is 3, so n is 4 and the point belongs after the
    // fourth digit.
    const int n = exp10 + 1; // position of the decimal point relative to the digits

    std::string out;
    if (k <= n && n <= 21) {
        // 1500 has digits 15 and n = 4, so two zeros are added: 1500.0.
        out = digits + std::string(n - k, '0') + ".0";
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        // 0.00012 has digits 12 and n = -3, so three zeros follow the point.
        out = "0." + std::string(-n, '0') + digits;
    } else {
        const int e = n - 1;
        const std::string expText = (e >= 0 ? "+" : "-") + std::to_string(std::abs(e));
        // A single digit takes no point: 1e21 has n = 22 and gives 1e+21, while 1.5e-7 has n = -6
        // and gives 1.5e-7.
        out = k == 1 ? digits + "e" + expText : digits.substr(0, 1) + "." + digits.substr(1) + "e" + expText;
    }
    if (value < 0) out.insert(out.begin(), '-');
    return QString::fromStdString(out);
}

QString numberText(qint64 value) { return QString::number(value); }

QString numberText(int value) { return QString::number(value); }
