/*
 * Classifies an IP address by comparing its leading bits with a list of refused blocks; an address
 * that matches none counts as public. The entry point picks the family, and the IPv6 check unwraps
 * the forms that embed an IPv4 address and judges those four bytes by the IPv4 table, so one list
 * serves both families. No state changes between calls.
 */
#include "services/http/PublicAddress.h"

namespace PublicAddress {

namespace {

bool inBlock(quint32 address, quint32 block, int bits) {
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (address & mask) == (block & mask);
}

constexpr quint32 v4(int a, int b, int c, int d) {
    return quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | quint32(d);
}

bool isPublicV4(quint32 a) {
    static const struct {
        quint32 block;
        int bits;
    } kRefused[] = {
        {v4(0, 0, 0, 0), 8},       // "this network", the unspecified address
        {v4(10, 0, 0, 0), 8},      // private
        {v4(100, 64, 0, 0), 10},   // shared (carrier-grade NAT)
        {v4(127, 0, 0, 0), 8},     // loopback
        {v4(169, 254, 0, 0), 16},  // link-local
        {v4(172, 16, 0, 0), 12},   // private
        {v4(192, 0, 0, 0), 24},    // IETF protocol assignments
        {v4(192, 0, 2, 0), 24},    // documentation
        {v4(192, 88, 99, 0), 24},  // 6to4 relay anycast
        {v4(192, 168, 0, 0), 16},  // private
        {v4(198, 18, 0, 0), 15},   // benchmarking
        {v4(198, 51, 100, 0), 24}, // documentation
        {v4(203, 0, 113, 0), 24},  // documentation
        {v4(224, 0, 0, 0), 4},     // multicast
        {v4(240, 0, 0, 0), 4},     // reserved, broadcast
    };
    for (const auto &r : kRefused)
        if (inBlock(a, r.block, r.bits)) return false;
    return true;
}

quint32 v4At(const Q_IPV6ADDR &b, int at) {
    return quint32(b[at]) << 24 | quint32(b[at + 1]) << 16 | quint32(b[at + 2]) << 8 | quint32(b[at + 3]);
}

bool zeros(const Q_IPV6ADDR &b, int from, int to) {
    for (int i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool isPublicV6(const Q_IPV6ADDR &b) {
    // Forms that carry an IPv4 address are judged by it.
    if (zeros(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return isPublicV4(v4At(b, 12)); // mapped
    if (zeros(b, 0, 12)) return isPublicV4(v4At(b, 12));                                   // compatible, ::, ::1
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(b, 4, 12))
        return isPublicV4(v4At(b, 12));                                             // NAT64
    if (b[0] == 0x20 && b[1] == 0x02) return isPublicV4(v4At(b, 2));                // 6to4
    if ((b[0] & 0xFE) == 0xFC) return false;                                        // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                        // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                        // site-local
    if (b[0] == 0xFF) return false;                                                 // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false; // documentation
    return true;
}

} // namespace

bool isPublic(const QHostAddress &address) {
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol: return isPublicV4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: return isPublicV6(address.toIPv6Address());
    // A null address and QHostAddress::Any have neither protocol, so they are refused.
    default: return false;
    }
}

} // namespace PublicAddress
