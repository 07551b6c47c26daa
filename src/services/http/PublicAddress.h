#pragma once
// Which network addresses content from outside may make the application reach: public ones
// only. Refused: unspecified, loopback, link-local, private (10/8, 172.16/12, 192.168/16),
// shared (100.64/10), the IETF and documentation blocks, benchmarking (198.18/15),
// multicast, reserved (240/4) and broadcast for IPv4; for IPv6 the unspecified and loopback
// addresses, link-local (fe80::/10), site-local (fec0::/10), unique local (fc00::/7),
// multicast, documentation (2001:db8::/32), and every form that carries an IPv4 address
// (mapped ::ffff:0:0/96, compatible ::/96, NAT64 64:ff9b::/96, 6to4 2002::/16), judged by
// that address.

#include <QHostAddress>

namespace PublicAddress {

bool isPublic(const QHostAddress &address);

} // namespace PublicAddress
