// Deployment settings: texts, lists and the list override of tests.
#include "TestKit.h"
#include "core/Deployment.h"

#include <QTest>

class TestDeployment : public QObject {
    Q_OBJECT

private slots:
    void shippedValues() {
        Deployment::setListForTests("cloud_allowed_domains", std::nullopt);
        // The shipped deployment names the list and leaves it empty.
        QCOMPARE(Deployment::list("cloud_allowed_domains"), QStringList());
        QCOMPARE(Deployment::value("cloud_server_url"), QString());
        // A text setting read as a list, and a missing one, are empty lists.
        QCOMPARE(Deployment::list("cloud_server_url"), QStringList());
        QCOMPARE(Deployment::list("no_such_setting"), QStringList());
        QCOMPARE(Deployment::value("cloud_allowed_domains"), QString());
    }

    void overrideForTests() {
        Deployment::setListForTests("cloud_allowed_domains", QStringList{QStringLiteral("a.test")});
        QCOMPARE(Deployment::list("cloud_allowed_domains"), QStringList{QStringLiteral("a.test")});
        QCOMPARE(Deployment::list("other"), QStringList());
        Deployment::setListForTests("cloud_allowed_domains", std::nullopt);
        QCOMPARE(Deployment::list("cloud_allowed_domains"), QStringList());
    }
};

KOVRA_TEST_MAIN(TestDeployment)
#include "tst_deployment.moc"
