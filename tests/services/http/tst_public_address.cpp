// The addresses outside content may reach: a table of each refused block (its edges) and of
// public neighbours, in both families and in every IPv6 form that carries an IPv4 address.
#include "TestKit.h"
#include "services/http/PublicAddress.h"

// Each row pairs an address with the verdict expected for it. The last slot covers an address
// object that holds nothing, which no text in the table can stand for.
class TestPublicAddress : public QObject {
    Q_OBJECT
private slots:
    void judged_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isPublic");
        const QList<std::pair<const char *, bool>> cases = {
            {"0.0.0.0", false},
            {"0.255.255.255", false},
            {"1.0.0.1", true},
            {"9.255.255.255", true},
            {"10.0.0.0", false},
            {"10.255.255.255", false},
            {"11.0.0.0", true},
            {"100.63.255.255", true},
            {"100.64.0.0", false},
            {"100.127.255.255", false},
            {"100.128.0.0", true},
            {"127.0.0.1", false},
            {"127.255.255.254", false},
            {"128.0.0.1", true},
            {"169.254.0.1", false},
            {"169.254.169.254", false},
            {"169.255.0.1", true},
            {"172.15.255.255", true},
            {"172.16.0.1", false},
            {"172.31.255.255", false},
            {"172.32.0.0", true},
            {"192.0.0.8", false},
            {"192.0.2.1", false},
            {"192.88.99.1", false},
            {"192.167.255.255", true},
            {"192.168.0.1", false},
            {"192.168.255.255", false},
            {"192.169.0.0", true},
            {"198.18.0.1", false},
            {"198.19.255.255", false},
            {"198.51.100.7", false},
            {"203.0.113.9", false},
            {"224.0.0.1", false},
            {"239.255.255.250", false},
            {"240.0.0.1", false},
            {"255.255.255.255", false},
            {"8.8.8.8", true},
            {"93.184.216.34", true},
            {"::", false},
            {"::1", false},
            {"::ffff:127.0.0.1", false},
            {"::ffff:10.1.2.3", false},
            {"::ffff:192.168.1.1", false},
            {"::ffff:169.254.169.254", false},
            {"::ffff:8.8.8.8", true},
            {"::127.0.0.1", false},
            {"::8.8.8.8", true},
            {"64:ff9b::7f00:1", false},
            {"64:ff9b::808:808", true},
            {"2002:7f00:1::", false},
            {"2002:c0a8:101::1", false},
            {"2002:808:808::1", true},
            {"fe80::1", false},
            {"febf:ffff::1", false},
            {"fec0::1", false},
            {"fc00::1", false},
            {"fd12:3456::1", false},
            {"ff02::1", false},
            {"2001:db8::1", false},
            {"2001:4860:4860::8888", true},
            {"2606:4700:4700::1111", true},
        };
        // The address doubles as the row's name, so a failure report says which one was misjudged.
        for (const auto &[address, expected] : cases)
            QTest::newRow(address) << QString::fromLatin1(address) << expected;
    }
    void judged() {
        QFETCH(QString, address);
        QFETCH(bool, isPublic);
        const QHostAddress parsed(address);
        // A mistyped address would parse to a null QHostAddress, which is judged not public.
        // Without this check a typo in a refused row would pass unnoticed.
        QVERIFY2(!parsed.isNull(), qPrintable(address));
        QCOMPARE(PublicAddress::isPublic(parsed), isPublic);
    }
    // With no address to judge, the answer has to be "not public", so a caller that ends up with
    // an empty address is refused.
    void noAddressIsNotPublic() { QVERIFY(!PublicAddress::isPublic(QHostAddress())); }
};

KOVRA_TEST_MAIN(TestPublicAddress)
#include "tst_public_address.moc"
