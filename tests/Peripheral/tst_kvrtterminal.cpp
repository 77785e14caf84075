#include "DeviceTestBench.h"
#include "KVRTTerminal.h"
#include "MqttClient.h"
#include "TestBroker.h"
#include "TestPeer.h"
#include "Transaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using manager::KVRTTerminal;
using manager::MqttClient;

namespace {

const QString Base = QStringLiteral("test/blm");
const QString CardFound = QStringLiteral("ovant/rfid/card/found");
const QString CardRemoved = QStringLiteral("ovant/rfid/card/removed");

const QRegularExpression
    ParseFailure(QStringLiteral("^\\[KVRTTerminal\\] Failed to parse JSON message: .+"));

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonObject statusReport(const QJsonObject& state, bool service = true)
{
    return QJsonObject {{"service", service}, {"state", state}};
}

QJsonObject goodState()
{
    return QJsonObject {{"hasRfid", true}, {"hasObu", true}, {"hasRoute", true}};
}

// A nesting depth far beyond what any parser should follow.
QByteArray deeplyNested()
{
    return QByteArray(100000, '[') + QByteArray(100000, ']');
}

QByteArray oneMegabyteOfText()
{
    return QByteArray(1024 * 1024, 'x');
}

// Everything observable of the client that garbage must leave alone.
struct Snapshot
{
    QString status, reason, code, version, route, vehicle;
    QUrl obuUrl;
    int passbackSecs = 0;
    bool passbackQr = false;
    QString rfidState, rfidFirmware;
    bool barcodeEnabled = false;
    QString barcodeFirmware;

    static Snapshot of(KVRTTerminal& t)
    {
        return {t.status(),
                t.reason(),
                t.reasonCode(),
                t.version(),
                t.route(),
                t.vehicle(),
                t.config()->obuUrl(),
                t.config()->passbackSecs(),
                t.config()->passbackQrEnabled(),
                t.rfid()->state(),
                t.rfid()->firmware(),
                t.barcode()->enabled(),
                t.barcode()->firmware()};
    }
    bool operator==(const Snapshot& o) const
    {
        return status == o.status && reason == o.reason && code == o.code && version == o.version
            && route == o.route && vehicle == o.vehicle && obuUrl == o.obuUrl
            && passbackSecs == o.passbackSecs && passbackQr == o.passbackQr
            && rfidState == o.rfidState && rfidFirmware == o.rfidFirmware
            && barcodeEnabled == o.barcodeEnabled && barcodeFirmware == o.barcodeFirmware;
    }
};

} // namespace

class tst_KVRTTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Status report rules
    void statusRules_data();
    void statusRules();
    void statusSignalOrder_data();
    void statusSignalOrder();
    void initKeepsReason();
    void vehicleAndRoute();
    void brokerLoss();

    // Mirrors of the service
    void infoReport();
    void configReport_data();
    void configReport();
    void configReportAlwaysNotifies();
    void configReportLog();
    void configReportMissingParts();
    void saveConfig();
    void saveConfigRoundTrip();
    void refreshConfig();

    // Reader and scanner switches
    void rfidGuards();
    void barcodeGuards();
    void enableTwiceBeforeReport();

    // Cards and tickets
    void cardFound_data();
    void cardFound();
    void cardRemoved();
    void cardRetry();
    void ticketValidated_data();
    void ticketValidated();
    void maintenanceBarcode();

    // Malformed input
    void garbageNotJson_data();
    void garbageNotJson();
    void garbageWrongTypes_data();
    void garbageWrongTypes();
    void wrongFieldTypes_data();
    void wrongFieldTypes();
    void largeValidPayload();

private:
    void publish(const QString& suffix, const QJsonObject& object);
    void publishRaw(const QString& topic, const QByteArray& payload);
    // Returns once every message published before has been handled by the client
    // and every publication of the client has reached the peer.
    bool sync() { return m_bench->sync(); }
    void report(const QJsonObject& status);
    void establishState();

    TestBroker m_broker;
    std::unique_ptr<DeviceTestBench> m_bench;
    std::unique_ptr<KVRTTerminal> m_terminal;
    MqttClient* m_mqtt = nullptr;
    TestPeer* m_peer = nullptr; // plays the terminal service
};

void tst_KVRTTerminal::initTestCase()
{
    QVERIFY2(m_broker.start(), qPrintable(m_broker.log()));
}

void tst_KVRTTerminal::init()
{
    if (!m_broker.isRunning())
        QVERIFY2(m_broker.restart(), qPrintable(m_broker.log()));

    m_bench = std::make_unique<DeviceTestBench>(m_broker);
    m_mqtt = &m_bench->client();
    m_peer = &m_bench->service();
    m_terminal = std::make_unique<KVRTTerminal>(*m_mqtt, Base);
    QVERIFY(m_bench->start(Base + QStringLiteral("/config/#")));
    // The reader and scanner are switched on their own topics.
    QVERIFY(m_peer->subscribe(QStringLiteral("ovant/rfid/#")));
    QVERIFY(m_peer->subscribe(QStringLiteral("ovant/barcode/#")));
    m_peer->clear();
}

void tst_KVRTTerminal::cleanup()
{
    m_terminal.reset();
    m_mqtt = nullptr;
    m_peer = nullptr;
    m_bench.reset();
}

void tst_KVRTTerminal::publish(const QString& suffix, const QJsonObject& object)
{
    QVERIFY(m_peer->publish(Base + suffix, json(object)));
}

void tst_KVRTTerminal::publishRaw(const QString& topic, const QByteArray& payload)
{
    QVERIFY(m_peer->publish(topic, payload));
}

void tst_KVRTTerminal::report(const QJsonObject& status)
{
    publish(QStringLiteral("/status"), status);
    QVERIFY(sync());
}

// A fully known state: online with a route, a version, a configuration and
// reader details, so that garbage can be checked to leave it alone.
void tst_KVRTTerminal::establishState()
{
    QJsonObject status = statusReport(goodState());
    status["obu"] = QJsonObject {{"vehicleUuid", "bus-17"}};
    status["route"] = QJsonObject {{"axisName", "Line 4"}};
    status["device"] = QJsonObject {{"rfid", QJsonObject {{"state", 1}}},
                                    {"barcode", QJsonObject {{"enabled", true}}}};
    publish(QStringLiteral("/status"), status);
    publish(QStringLiteral("/info"),
            QJsonObject {{"service", QJsonObject {{"version", "2.4.1"}}},
                         {"device",
                          QJsonObject {{"rfid", QJsonObject {{"firmware", "r1"}}},
                                       {"barcode", QJsonObject {{"firmware", "b1"}}}}}});
    publish(
        QStringLiteral("/config"),
        QJsonObject {{"blm", QJsonObject {{"obu_host", "obu.local"}, {"obu_port", "1884"}}},
                     {"validator", QJsonObject {{"passbackTime", "30"}, {"qr_passback", "true"}}}});
    QVERIFY(sync());
    QCOMPARE(m_terminal->status(), QStringLiteral("online"));
    QCOMPARE(m_terminal->version(), QStringLiteral("2.4.1"));
    QCOMPARE(m_terminal->config()->passbackSecs(), 30);
}

// ---------------------------------------------------------------------------
// Status report rules

void tst_KVRTTerminal::statusRules_data()
{
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<QString>("expectedReason");
    QTest::addColumn<QString>("expectedCode");

    const QJsonObject rfidUpdating {{"rfid", QJsonObject {{"state", 4}}}};
    const QJsonObject rfidError {{"rfid", QJsonObject {{"state", 5}}}};

    QTest::newRow("empty report: service down") << QJsonObject() << "online"
                                                << "BLM service down"
                                                << "#0002";
    QTest::newRow("service false") << statusReport(goodState(), false) << "online"
                                   << "BLM service down"
                                   << "#0002";
    // Unreadable rather than missing: the report decides nothing.
    QTest::newRow("service not a boolean")
        << QJsonObject {{"service", "true"}, {"state", goodState()}} << ""
        << ""
        << "";
    QTest::newRow("state not an object")
        << QJsonObject {{"service", true}, {"state", QJsonArray {true}}} << ""
        << ""
        << "";
    QTest::newRow("init") << statusReport({{"init", true}}) << "init"
                          << ""
                          << "";

    QJsonObject updating = statusReport({{"hasRfid", false}, {"hasObu", true}, {"hasRoute", true}});
    updating["device"] = rfidUpdating;
    QTest::newRow("no reader, updating") << updating << "online"
                                         << "RFID firmware is updating"
                                         << "#0003";
    QJsonObject broken = updating;
    broken["device"] = rfidError;
    QTest::newRow("no reader, error") << broken << "online"
                                      << "RFID is not operational"
                                      << "#0004";
    QTest::newRow("no reader, state never reported")
        << statusReport({{"hasObu", true}, {"hasRoute", true}}) << "online"
        << "RFID is not operational"
        << "#0004";
    QTest::newRow("no OBU") << statusReport(
        {{"hasRfid", true}, {"hasObu", false}, {"hasRoute", true}})
                            << "online"
                            << "Disconnected from OBC"
                            << "#0005";
    QTest::newRow("reader fault wins over OBU fault")
        << statusReport({{"hasRfid", false}, {"hasObu", false}}) << "online"
        << "RFID is not operational"
        << "#0004";
    QTest::newRow("NTP false, no route")
        << statusReport({{"hasRfid", true}, {"hasObu", true}, {"hasNtp", false}}) << "online"
        << "NTP not synchronized"
        << "#0007";
    QTest::newRow("NTP false, route") << statusReport(
        {{"hasRfid", true}, {"hasObu", true}, {"hasNtp", false}, {"hasRoute", true}})
                                      << "online"
                                      << "NTP not synchronized"
                                      << "#0007";
    QTest::newRow("NTP missing, route") << statusReport(goodState()) << "online"
                                        << ""
                                        << "";
    QTest::newRow("NTP true, route")
        << statusReport({{"hasRfid", true}, {"hasObu", true}, {"hasNtp", true}, {"hasRoute", true}})
        << "online"
        << ""
        << "";
    QTest::newRow("NTP missing, no route")
        << statusReport({{"hasRfid", true}, {"hasObu", true}}) << "out-of-service"
        << "No route"
        << "#0006";
    QTest::newRow("NTP true, route false") << statusReport(
        {{"hasRfid", true}, {"hasObu", true}, {"hasNtp", true}, {"hasRoute", false}})
                                           << "out-of-service"
                                           << "No route"
                                           << "#0006";
}

void tst_KVRTTerminal::statusRules()
{
    QFETCH(QJsonObject, status);
    QFETCH(QString, expectedStatus);
    QFETCH(QString, expectedReason);
    QFETCH(QString, expectedCode);

    QCOMPARE(m_terminal->status(), QString());
    report(status);
    QCOMPARE(m_terminal->status(), expectedStatus);
    QCOMPARE(m_terminal->reason(), expectedReason);
    QCOMPARE(m_terminal->reasonCode(), expectedCode);
}

void tst_KVRTTerminal::statusSignalOrder_data()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<QStringList>("expected");

    const QJsonObject online = statusReport(goodState());
    const QJsonObject serviceDown = statusReport(goodState(), false);
    const QJsonObject noRfid = statusReport({{"hasRfid", false}, {"hasObu", true}});
    const QJsonObject noRoute = statusReport({{"hasRfid", true}, {"hasObu", true}});

    QTest::newRow("online, reader lost")
        << online << noRfid << QStringList {"status:offline", "status:online", "reason:#0004"};
    QTest::newRow("first report is a fault")
        << QJsonObject() << noRfid
        << QStringList {"status:offline", "status:online", "reason:#0004"};
    QTest::newRow("service back") << serviceDown << online << QStringList {"reason:"};
    QTest::newRow("same fault again")
        << noRfid << noRfid << QStringList {"status:offline", "status:online"};
    QTest::newRow("fault to another fault")
        << noRfid << serviceDown << QStringList {"status:offline", "status:online", "reason:#0002"};
    QTest::newRow("no route") << online << noRoute
                              << QStringList {"status:out-of-service", "reason:#0006"};
    QTest::newRow("out of service, fault")
        << noRoute << noRfid << QStringList {"status:offline", "status:online", "reason:#0004"};
    QTest::newRow("init") << noRoute << statusReport({{"init", true}})
                          << QStringList {"status:init"};
    QTest::newRow("same good report") << online << online << QStringList();
}

void tst_KVRTTerminal::statusSignalOrder()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, status);
    QFETCH(QStringList, expected);

    if (!before.isEmpty())
        report(before);

    QStringList seen;
    connect(m_terminal.get(), &KVRTTerminal::statusChanged, this,
            [&] { seen << QStringLiteral("status:") + m_terminal->status(); });
    connect(m_terminal.get(), &KVRTTerminal::reasonChanged, this,
            [&] { seen << QStringLiteral("reason:") + m_terminal->reasonCode(); });
    report(status);
    disconnect(m_terminal.get(), nullptr, this, nullptr);
    QCOMPARE(seen, expected);
}

void tst_KVRTTerminal::initKeepsReason()
{
    report(statusReport({{"hasRfid", true}, {"hasObu", false}}));
    QCOMPARE(m_terminal->reasonCode(), QStringLiteral("#0005"));

    QSignalSpy reasonSpy(m_terminal.get(), &KVRTTerminal::reasonChanged);
    // The checks are skipped while starting, however bad the other flags are.
    report(statusReport({{"init", true}, {"hasRfid", false}, {"hasNtp", false}}));
    QCOMPARE(m_terminal->status(), QStringLiteral("init"));
    QCOMPARE(m_terminal->reason(), QStringLiteral("Disconnected from OBC"));
    QCOMPARE(m_terminal->reasonCode(), QStringLiteral("#0005"));
    QCOMPARE(reasonSpy.count(), 0);

    report(statusReport(goodState()));
    QCOMPARE(m_terminal->status(), QStringLiteral("online"));
    QCOMPARE(m_terminal->reasonCode(), QString());
}

void tst_KVRTTerminal::vehicleAndRoute()
{
    QSignalSpy vehicleSpy(m_terminal.get(), &KVRTTerminal::vehicleChanged);
    QSignalSpy routeSpy(m_terminal.get(), &KVRTTerminal::routeChanged);

    QJsonObject status = statusReport({{"init", true}});
    status["obu"] = QJsonObject {{"vehicleUuid", "bus-17"}};
    status["route"] = QJsonObject {{"axisName", "Line 4"}};
    report(status);
    QCOMPARE(m_terminal->vehicle(), QStringLiteral("bus-17"));
    QCOMPARE(m_terminal->route(), QStringLiteral("Line 4"));
    QCOMPARE(vehicleSpy.count(), 1);
    QCOMPARE(routeSpy.count(), 1);

    report(status);
    QCOMPARE(vehicleSpy.count(), 1);
    QCOMPARE(routeSpy.count(), 1);

    // A report of a stopped service says nothing about vehicle and route.
    report(QJsonObject {{"service", false}});
    QCOMPARE(m_terminal->vehicle(), QStringLiteral("bus-17"));
    QCOMPARE(m_terminal->route(), QStringLiteral("Line 4"));

    // A running service without them has none.
    report(statusReport(goodState()));
    QCOMPARE(m_terminal->vehicle(), QString());
    QCOMPARE(m_terminal->route(), QString());
    QCOMPARE(vehicleSpy.count(), 2);
    QCOMPARE(routeSpy.count(), 2);
}

void tst_KVRTTerminal::brokerLoss()
{
    report(statusReport(goodState()));
    QCOMPARE(m_terminal->status(), QStringLiteral("online"));

    QStringList seen;
    connect(m_terminal.get(), &KVRTTerminal::statusChanged, this,
            [&] { seen << QStringLiteral("status:") + m_terminal->status(); });
    connect(m_terminal.get(), &KVRTTerminal::reasonChanged, this,
            [&] { seen << QStringLiteral("reason:") + m_terminal->reasonCode(); });

    m_broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_terminal->status(), QStringLiteral("offline"), 10000);
    QCOMPARE(m_terminal->reason(), QStringLiteral("MQTT Disconnected"));
    QCOMPARE(m_terminal->reasonCode(), QStringLiteral("#0001"));
    QCOMPARE(seen.value(0), QStringLiteral("status:offline"));
    QCOMPARE(seen.value(1), QStringLiteral("reason:#0001"));

    // Every failed reconnection attempt leaves it as it is.
    QTest::qWait(600);
    QCOMPARE(seen.size(), 2);

    // Recovery comes with the next report after reconnection. From "offline" a
    // fault passes to "online" with a single change.
    QVERIFY2(m_broker.restart(), qPrintable(m_broker.log()));
    QVERIFY(m_peer->waitUntilReady());
    QTRY_VERIFY_WITH_TIMEOUT(m_mqtt->isConnected(), 10000);
    // Connected again, but nothing has been reported yet.
    QVERIFY(sync());
    QCOMPARE(m_terminal->status(), QStringLiteral("offline"));
    seen.clear();
    report(statusReport({{"hasRfid", true}, {"hasObu", false}}));
    QCOMPARE(m_terminal->status(), QStringLiteral("online"));
    QCOMPARE(m_terminal->reasonCode(), QStringLiteral("#0005"));
    QCOMPARE(seen.value(0), QStringLiteral("status:online"));
    QCOMPARE(seen.value(1), QStringLiteral("reason:#0005"));
    disconnect(m_terminal.get(), nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------
// Mirrors of the service

void tst_KVRTTerminal::infoReport()
{
    QSignalSpy versionSpy(m_terminal.get(), &KVRTTerminal::versionChanged);
    const QJsonObject info {
        {"service", QJsonObject {{"version", "2.4.1"}}},
        {"device",
         QJsonObject {{"barcode", QJsonObject {{"firmware", "B-7"}, {"model", "Scan"}}},
                      {"rfid",
                       QJsonObject {{"firmware", "R-3"},
                                    {"model", "Reader"},
                                    {"manufacturer", "ACME"},
                                    {"uid", "0042"}}}}}};
    publish(QStringLiteral("/info"), info);
    QVERIFY(sync());
    QCOMPARE(m_terminal->version(), QStringLiteral("2.4.1"));
    QCOMPARE(versionSpy.count(), 1);
    QCOMPARE(m_terminal->barcode()->firmware(), QStringLiteral("B-7"));
    QCOMPARE(m_terminal->barcode()->model(), QStringLiteral("Scan"));
    QCOMPARE(m_terminal->rfid()->firmware(), QStringLiteral("R-3"));
    QCOMPARE(m_terminal->rfid()->manufacturer(), QStringLiteral("ACME"));
    QCOMPARE(m_terminal->rfid()->deviceUid(), QStringLiteral("0042"));

    publish(QStringLiteral("/info"), info);
    QVERIFY(sync());
    QCOMPARE(versionSpy.count(), 1);

    // The pointers handed out stay the same objects for the client's life.
    ValidatorRfid* rfid = m_terminal->rfid();
    ValidatorBarcode* barcode = m_terminal->barcode();
    KVRTTerminalConfig* config = m_terminal->config();
    report(statusReport(goodState()));
    QCOMPARE(m_terminal->rfid(), rfid);
    QCOMPARE(m_terminal->barcode(), barcode);
    QCOMPARE(m_terminal->config(), config);
}

void tst_KVRTTerminal::configReport_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("passbackSecs");
    QTest::addColumn<bool>("passbackQr");

    auto report = [](const QJsonObject& blm, const QJsonObject& validator) {
        return QJsonObject {{"blm", blm}, {"validator", validator}};
    };
    QTest::newRow("text port") << report({{"obu_host", "obu.local"}, {"obu_port", "1883"}},
                                         {{"passbackTime", "30"}, {"qr_passback", "true"}})
                               << "mqtt://obu.local:1883" << 30 << true;
    QTest::newRow("numeric port is ignored")
        << report({{"obu_host", "obu.local"}, {"obu_port", 1883}},
                  {{"passbackTime", 30}, {"qr_passback", true}})
        << "mqtt://obu.local" << 0 << false;
    QTest::newRow("credentials") << report({{"obu_host", "10.0.0.5"},
                                            {"obu_port", "8883"},
                                            {"obu_username", "bus"},
                                            {"obu_password", "secret"}},
                                           {{"passbackTime", "0"}, {"qr_passback", "false"}})
                                 << "mqtt://bus:secret@10.0.0.5:8883" << 0 << false;
    QTest::newRow("user without password")
        << report({{"obu_host", "obu"}, {"obu_username", "bus"}, {"obu_password", ""}}, {})
        << "mqtt://bus@obu" << 0 << false;
    QTest::newRow("port zero") << report({{"obu_host", "obu"}, {"obu_port", "0"}}, {})
                               << "mqtt://obu" << 0 << false;
    QTest::newRow("port negative")
        << report({{"obu_host", "obu"}, {"obu_port", "-5"}}, {}) << "mqtt://obu" << 0 << false;
    QTest::newRow("port not a number")
        << report({{"obu_host", "obu"}, {"obu_port", "18a"}}, {}) << "mqtt://obu" << 0 << false;
    QTest::newRow("port out of range")
        << report({{"obu_host", "obu"}, {"obu_port", "70000"}}, {}) << "mqtt://obu" << 0 << false;
    QTest::newRow("QR flag in other case")
        << report({{"obu_host", "obu"}}, {{"passbackTime", "15"}, {"qr_passback", "True"}})
        << "mqtt://obu" << 15 << false;
    QTest::newRow("passback not a number")
        << report({{"obu_host", "obu"}}, {{"passbackTime", "abc"}, {"qr_passback", "true"}})
        << "mqtt://obu" << 0 << true;
}

void tst_KVRTTerminal::configReport()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, url);
    QFETCH(int, passbackSecs);
    QFETCH(bool, passbackQr);

    publish(QStringLiteral("/config"), config);
    QVERIFY(sync());
    const QUrl obuUrl = m_terminal->config()->obuUrl();
    QVERIFY(obuUrl.isValid());
    QCOMPARE(obuUrl.toString(), url);
    QCOMPARE(m_terminal->config()->passbackSecs(), passbackSecs);
    QCOMPARE(m_terminal->config()->passbackQrEnabled(), passbackQr);
}

void tst_KVRTTerminal::configReportAlwaysNotifies()
{
    QSignalSpy configSpy(m_terminal.get(), &KVRTTerminal::configChanged);
    QSignalSpy urlSpy(m_terminal->config(), &KVRTTerminalConfig::obuUrlChanged);
    const QJsonObject config {{"blm", QJsonObject {{"obu_host", "obu"}}},
                              {"validator", QJsonObject {{"passbackTime", "5"}}}};
    publish(QStringLiteral("/config"), config);
    publish(QStringLiteral("/config"), config);
    QVERIFY(sync());
    QCOMPARE(configSpy.count(), 2);
    QCOMPARE(urlSpy.count(), 1);
}

void tst_KVRTTerminal::configReportLog()
{
    // The password does not reach the log.
    QTest::ignoreMessage(QtWarningMsg, "[KVRTTerminal] Config received : ");
    QTest::ignoreMessage(QtWarningMsg, "[KVRTTerminal] OBU URL         : mqtt://bus@obu:1883");
    QTest::ignoreMessage(QtWarningMsg, "[KVRTTerminal] Passback Time   : 20 sec(s)");
    QTest::ignoreMessage(QtWarningMsg, "[KVRTTerminal] Passback QR En  : true");
    publish(
        QStringLiteral("/config"),
        QJsonObject {{"blm",
                      QJsonObject {{"obu_host", "obu"},
                                   {"obu_port", "1883"},
                                   {"obu_username", "bus"},
                                   {"obu_password", "s3cr3t"}}},
                     {"validator", QJsonObject {{"passbackTime", "20"}, {"qr_passback", "true"}}}});
    QVERIFY(sync());
}

void tst_KVRTTerminal::configReportMissingParts()
{
    establishState();
    const QUrl url = m_terminal->config()->obuUrl();
    QSignalSpy configSpy(m_terminal.get(), &KVRTTerminal::configChanged);

    // A report of the validator part alone leaves the OBU address as it was.
    publish(QStringLiteral("/config"),
            QJsonObject {{"validator", QJsonObject {{"passbackTime", "45"}}}});
    QVERIFY(sync());
    QCOMPARE(m_terminal->config()->obuUrl(), url);
    QCOMPARE(m_terminal->config()->passbackSecs(), 45);
    QCOMPARE(m_terminal->config()->passbackQrEnabled(), false);
    QCOMPARE(configSpy.count(), 1);

    // And the other way round.
    publish(QStringLiteral("/config"),
            QJsonObject {{"blm", QJsonObject {{"obu_host", "other"}, {"obu_port", "1"}}}});
    QVERIFY(sync());
    QCOMPARE(m_terminal->config()->obuUrl(), QUrl(QStringLiteral("mqtt://other:1")));
    QCOMPARE(m_terminal->config()->passbackSecs(), 45);
    QCOMPARE(configSpy.count(), 2);

    // A report with neither part is no report.
    QTest::ignoreMessage(
        QtWarningMsg, "[KVRTTerminal] Config report without 'blm' or 'validator' object ignored");
    publish(QStringLiteral("/config"), QJsonObject {{"blm", "obu"}, {"validator", 3}});
    QVERIFY(sync());
    QCOMPARE(m_terminal->config()->obuUrl(), QUrl(QStringLiteral("mqtt://other:1")));
    QCOMPARE(m_terminal->config()->passbackSecs(), 45);
    QCOMPARE(configSpy.count(), 2);
}

void tst_KVRTTerminal::saveConfig()
{
    const QString setTopic = Base + QStringLiteral("/config/set");
    KVRTTerminalConfig* config = m_terminal->config();
    config->setObuUrl(QUrl(QStringLiteral("mqtt://bus:pw@obu.local:1883")));
    config->setPassbackSecs(90);
    config->setPassbackQrEnabled(true);
    m_terminal->saveConfig();
    QVERIFY(m_peer->waitForMessages(setTopic));

    const TestPeer::Message sent = m_peer->last(setTopic);
    // Indented JSON, as every command.
    QVERIFY(sent.payload.contains('\n'));
    const QJsonObject expected {
        {"blm",
         QJsonObject {{"obu_username", "bus"},
                      {"obu_password", "pw"},
                      {"obu_host", "obu.local"},
                      {"obu_port", 1883}}},
        {"validator", QJsonObject {{"passbackTime", 90}, {"qr_passback", true}}}};
    QCOMPARE(parse(sent.payload), expected);

    // Without port and credentials; the write changes nothing locally.
    QSignalSpy configSpy(m_terminal.get(), &KVRTTerminal::configChanged);
    config->setObuUrl(QUrl(QStringLiteral("mqtt://obu.local")));
    config->setPassbackQrEnabled(false);
    m_terminal->saveConfig();
    QVERIFY(m_peer->waitForMessages(setTopic, 2));
    const QJsonObject blm = parse(m_peer->last(setTopic).payload).value("blm").toObject();
    QCOMPARE(blm.value("obu_port"), QJsonValue(-1));
    QCOMPARE(blm.value("obu_username"), QJsonValue(""));
    QCOMPARE(blm.value("obu_password"), QJsonValue(""));
    QCOMPARE(
        parse(m_peer->last(setTopic).payload).value("validator").toObject().value("qr_passback"),
        QJsonValue(false));
    QCOMPARE(configSpy.count(), 0);
    QCOMPARE(config->obuUrl(), QUrl(QStringLiteral("mqtt://obu.local")));
}

void tst_KVRTTerminal::saveConfigRoundTrip()
{
    // Credentials with the URL's own delimiters and percent signs come back as
    // they were reported.
    const QJsonObject blm {{"obu_host", "obu.local"},
                           {"obu_port", "1883"},
                           {"obu_username", "bus@depot:7"},
                           {"obu_password", "p%41ss/w@rd:"}};
    publish(
        QStringLiteral("/config"),
        QJsonObject {{"blm", blm},
                     {"validator", QJsonObject {{"passbackTime", "12"}, {"qr_passback", "true"}}}});
    QVERIFY(sync());
    m_terminal->saveConfig();
    const QString setTopic = Base + QStringLiteral("/config/set");
    QVERIFY(m_peer->waitForMessages(setTopic));
    const QJsonObject sent = parse(m_peer->last(setTopic).payload);
    const QJsonObject sentBlm = sent.value("blm").toObject();
    QCOMPARE(sentBlm.value("obu_username").toString(), QStringLiteral("bus@depot:7"));
    QCOMPARE(sentBlm.value("obu_password").toString(), QStringLiteral("p%41ss/w@rd:"));
    QCOMPARE(sentBlm.value("obu_host").toString(), QStringLiteral("obu.local"));
    QCOMPARE(sentBlm.value("obu_port"), QJsonValue(1883));
    QCOMPARE(sent.value("validator").toObject(),
             (QJsonObject {{"passbackTime", 12}, {"qr_passback", true}}));
}

void tst_KVRTTerminal::refreshConfig()
{
    m_terminal->refreshConfig();
    const QString getTopic = Base + QStringLiteral("/config/get");
    QVERIFY(m_peer->waitForMessages(getTopic));
    QCOMPARE(m_peer->last(getTopic).payload, QByteArray("{ }"));
}

// ---------------------------------------------------------------------------
// Reader and scanner switches

void tst_KVRTTerminal::rfidGuards()
{
    const QString enable = QStringLiteral("ovant/rfid/enable");
    const QString disable = QStringLiteral("ovant/rfid/disable");
    auto readerState = [this](int state) {
        QJsonObject status = statusReport(goodState());
        status["device"] = QJsonObject {{"rfid", QJsonObject {{"state", state}}}};
        report(status);
    };

    // Idle reader: only switching it on does anything.
    readerState(1);
    m_terminal->disableRfid();
    m_terminal->enableRfid();
    QVERIFY(sync());
    QCOMPARE(m_peer->count(disable), 0);
    QCOMPARE(m_peer->count(enable), 1);
    QCOMPARE(parse(m_peer->last(enable).payload), (QJsonObject {{"autoread", true}}));
    QVERIFY(m_peer->last(enable).payload.contains('\n'));

    // Searching or holding a card: only switching it off does anything.
    for (int state : {2, 3}) {
        m_peer->clear();
        readerState(state);
        m_terminal->enableRfid();
        m_terminal->disableRfid();
        QVERIFY(sync());
        QCOMPARE(m_peer->count(enable), 0);
        QCOMPARE(m_peer->count(disable), 1);
        QCOMPARE(m_peer->last(disable).payload, QByteArray());
    }
}

void tst_KVRTTerminal::barcodeGuards()
{
    const QString enable = QStringLiteral("ovant/barcode/enable");
    const QString disable = QStringLiteral("ovant/barcode/disable");
    auto scannerEnabled = [this](bool enabled) {
        publish(QStringLiteral("/info"),
                QJsonObject {
                    {"device", QJsonObject {{"barcode", QJsonObject {{"enabled", enabled}}}}}});
        QVERIFY(sync());
    };

    m_terminal->disableBarcode();
    m_terminal->enableBarcode();
    QVERIFY(sync());
    QCOMPARE(m_peer->count(disable), 0);
    QCOMPARE(m_peer->count(enable), 1);
    QCOMPARE(m_peer->last(enable).payload, QByteArray());

    m_peer->clear();
    scannerEnabled(true);
    m_terminal->enableBarcode();
    m_terminal->disableBarcode();
    QVERIFY(sync());
    QCOMPARE(m_peer->count(enable), 0);
    QCOMPARE(m_peer->count(disable), 1);
    QCOMPARE(m_peer->last(disable).payload, QByteArray());

    // The status report carries the flag as well.
    m_peer->clear();
    QJsonObject status = statusReport(goodState());
    status["device"] = QJsonObject {{"barcode", QJsonObject {{"enabled", false}}}};
    report(status);
    m_terminal->disableBarcode();
    QVERIFY(sync());
    QCOMPARE(m_peer->count(disable), 0);
}

void tst_KVRTTerminal::enableTwiceBeforeReport()
{
    // The guards follow the last reported state, not the last command.
    m_terminal->enableRfid();
    m_terminal->enableRfid();
    m_terminal->enableBarcode();
    m_terminal->enableBarcode();
    QVERIFY(sync());
    QCOMPARE(m_peer->count(QStringLiteral("ovant/rfid/enable")), 2);
    QCOMPARE(m_peer->count(QStringLiteral("ovant/barcode/enable")), 2);
}

// ---------------------------------------------------------------------------
// Cards and tickets

void tst_KVRTTerminal::cardFound_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("type");

    QTest::newRow("unknown") << QByteArray(R"({"uid":"04AABB","type":0})") << "04AABB"
                             << "Unknown";
    QTest::newRow("ISO A") << QByteArray(R"({"uid":"u","type":1})") << "u"
                           << "ISO14443-4A";
    QTest::newRow("ISO B") << QByteArray(R"({"uid":"u","type":2})") << "u"
                           << "ISO14443-4B";
    QTest::newRow("1K") << QByteArray(R"({"uid":"u","type":4})") << "u"
                        << "MIFARE Classic 1K";
    QTest::newRow("4K") << QByteArray(R"({"uid":"u","type":8})") << "u"
                        << "MIFARE Classic 4K";
    QTest::newRow("Plus 2K") << QByteArray(R"({"uid":"u","type":16})") << "u"
                             << "MIFARE Plus 2K";
    QTest::newRow("Plus 4K") << QByteArray(R"({"uid":"u","type":32})") << "u"
                             << "MIFARE Plus 4K";
    QTest::newRow("Ultralight") << QByteArray(R"({"uid":"u","type":64})") << "u"
                                << "MIFARE Ultralight";
    QTest::newRow("Mini") << QByteArray(R"({"uid":"u","type":128})") << "u"
                          << "MIFARE Mini";
    QTest::newRow("DESFire") << QByteArray(R"({"uid":"u","type":256})") << "u"
                             << "MIFARE DESFire";
    QTest::newRow("EMV") << QByteArray(R"({"uid":"u","type":512})") << "u"
                         << "EMV";
    QTest::newRow("other") << QByteArray(R"({"uid":"u","type":32768})") << "u"
                           << "Other";
    QTest::newRow("combination") << QByteArray(R"({"uid":"u","type":12})") << "u"
                                 << "Unknown";
    QTest::newRow("type missing") << QByteArray(R"({"uid":"u"})") << "u"
                                  << "Unknown";
    QTest::newRow("type as text") << QByteArray(R"({"uid":"u","type":"4"})") << "u"
                                  << "Unknown";
    QTest::newRow("empty payload") << QByteArray() << ""
                                   << "Unknown";
}

void tst_KVRTTerminal::cardFound()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, uid);
    QFETCH(QString, type);

    QSignalSpy spy(m_terminal.get(), &KVRTTerminal::cardDetected);
    publishRaw(CardFound, payload);
    QVERIFY(sync());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), uid);
    QCOMPARE(spy.at(0).at(1).toString(), type);
}

void tst_KVRTTerminal::cardRemoved()
{
    // Whatever comes with it, a removal is a removal, and nothing is parsed.
    QSignalSpy spy(m_terminal.get(), &KVRTTerminal::cardRemoved);
    publishRaw(CardRemoved, QByteArray());
    publishRaw(CardRemoved, QByteArray("not json at all {"));
    publishRaw(CardRemoved, QByteArray(R"({"uid":"04"})"));
    QVERIFY(sync());
    QCOMPARE(spy.count(), 3);
}

void tst_KVRTTerminal::cardRetry()
{
    QSignalSpy spy(m_terminal.get(), &KVRTTerminal::cardRetry);
    publishRaw(Base + QStringLiteral("/rfid/retry"), QByteArray());
    publishRaw(Base + QStringLiteral("/rfid/retry"), QByteArray(R"([1, 2])"));
    QVERIFY(sync());
    QCOMPARE(spy.count(), 2);

    QTest::ignoreMessage(QtCriticalMsg, ParseFailure);
    publishRaw(Base + QStringLiteral("/rfid/retry"), QByteArray("retry!"));
    QVERIFY(sync());
    QCOMPARE(spy.count(), 2);
}

void tst_KVRTTerminal::ticketValidated_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QJsonObject>("message");

    const QJsonObject purse {
        {"result", true},
        {"type", 2},
        {"ticketId", "T-1"},
        {"fareProductName", "Purse"},
        {"card", QJsonObject {{"balanceBefore", 1050}, {"balanceAfter", 900}}}};
    const QJsonObject refused {{"result", false},
                               {"type", 0},
                               {"ticketId", "QR-9"},
                               {"denyReason", QJsonObject {{"id", 101}}},
                               {"barcode", QJsonObject {{"fromStopGroupName", "A"}}}};
    QTest::newRow("card accepted") << "/rfid/scanned" << QJsonObject {{"transaction", purse}};
    QTest::newRow("ticket refused") << "/barcode/scanned" << QJsonObject {{"transaction", refused}};
    QTest::newRow("no transaction") << "/barcode/scanned" << QJsonObject {{"other", 1}};
}

void tst_KVRTTerminal::ticketValidated()
{
    QFETCH(QString, suffix);
    QFETCH(QJsonObject, message);

    QList<QJsonObject> received;
    QList<QVariantMap> maps;
    connect(m_terminal.get(), &KVRTTerminal::ticketValidated, this,
            [&](const Transaction& transaction) {
                received << transaction.data();
                maps << transaction.toMap();
            });
    publish(suffix, message);
    QVERIFY(sync());
    disconnect(m_terminal.get(), nullptr, this, nullptr);

    QCOMPARE(received.size(), 1);
    const QJsonObject transaction = message.value("transaction").toObject();
    QCOMPARE(received.first(), transaction);
    const Transaction expected(transaction);
    QCOMPARE(maps.first().value("valid"), QVariant(expected.valid()));
    QCOMPARE(maps.first().value("type").toInt(), int(expected.type()));
    QCOMPARE(maps.first().value("denyReasonId").toInt(), expected.denyReasonId());
    QCOMPARE(maps.first().value("denyReason").toString(), expected.denyReason());
    QCOMPARE(maps.first().value("fareProduct").toString(), expected.fareProduct());
}

void tst_KVRTTerminal::maintenanceBarcode()
{
    QList<QJsonObject> received;
    connect(m_terminal.get(), &KVRTTerminal::maintenanceBarcodeScanned, this,
            [&](const QJsonObject& data) { received << data; });
    const QJsonObject scanned {{"type", "config"},
                               {"data", QJsonObject {{"obu_host", "10.1.1.1"}}}};
    publish(QStringLiteral("/barcode/maintenance/scanned"), scanned);
    publishRaw(Base + QStringLiteral("/barcode/maintenance/scanned"), QByteArray());
    QVERIFY(sync());
    disconnect(m_terminal.get(), nullptr, this, nullptr);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0), scanned);
    QCOMPARE(received.at(1), QJsonObject());
}

// ---------------------------------------------------------------------------
// Malformed input

void tst_KVRTTerminal::garbageNotJson_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");

    const QStringList topics {Base + "/info",
                              Base + "/status",
                              Base + "/config",
                              Base + "/rfid/retry",
                              Base + "/rfid/scanned",
                              Base + "/barcode/scanned",
                              Base + "/barcode/maintenance/scanned",
                              CardFound};
    const QList<QPair<const char*, QByteArray>> payloads {
        {"text", QByteArray("hello")},
        {"truncated", QByteArray(R"({"service": true, "state": {)")},
        {"binary", QByteArray("\x00\xff\xfe{\x01", 5)},
        {"trailing garbage", QByteArray(R"({"service": true} x)")},
        // A document is an object or an array; a bare value is no document.
        {"bare string", QByteArray(R"("status")")},
        {"bare null", QByteArray("null")},
        {"1 MB", oneMegabyteOfText()},
        {"deeply nested", deeplyNested()},
    };
    for (const QString& topic : topics) {
        for (const auto& payload : payloads)
            QTest::newRow(qPrintable(topic + " " + payload.first)) << topic << payload.second;
    }
}

void tst_KVRTTerminal::garbageNotJson()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);

    establishState();
    const Snapshot before = Snapshot::of(*m_terminal);
    QSignalSpy statusSpy(m_terminal.get(), &KVRTTerminal::statusChanged);
    QSignalSpy reasonSpy(m_terminal.get(), &KVRTTerminal::reasonChanged);
    QSignalSpy versionSpy(m_terminal.get(), &KVRTTerminal::versionChanged);
    QSignalSpy configSpy(m_terminal.get(), &KVRTTerminal::configChanged);
    QSignalSpy retrySpy(m_terminal.get(), &KVRTTerminal::cardRetry);
    QSignalSpy cardSpy(m_terminal.get(), &KVRTTerminal::cardDetected);
    QSignalSpy maintenanceSpy(m_terminal.get(), &KVRTTerminal::maintenanceBarcodeScanned);
    int tickets = 0;
    connect(m_terminal.get(), &KVRTTerminal::ticketValidated, this, [&] { ++tickets; });

    QTest::ignoreMessage(QtCriticalMsg, ParseFailure);
    publishRaw(topic, payload);
    QVERIFY(sync());
    disconnect(m_terminal.get(), nullptr, this, nullptr);

    QVERIFY(Snapshot::of(*m_terminal) == before);
    QCOMPARE(statusSpy.count(), 0);
    QCOMPARE(reasonSpy.count(), 0);
    QCOMPARE(versionSpy.count(), 0);
    QCOMPARE(configSpy.count(), 0);
    QCOMPARE(retrySpy.count(), 0);
    QCOMPARE(cardSpy.count(), 0);
    QCOMPARE(maintenanceSpy.count(), 0);
    QCOMPARE(tickets, 0);
}

void tst_KVRTTerminal::garbageWrongTypes_data()
{
    // Valid JSON of the wrong shape. A document without the expected fields reads
    // as a report of empty values and takes the documented path; fields of the
    // wrong type are logged and change nothing.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("wrongTypes");

    const QList<QPair<const char*, QByteArray>> payloads {
        {"empty", QByteArray()},
        {"array", QByteArray("[1, 2, 3]")},
        {"wrong members",
         QByteArray(R"({"service": {"version": 3}, "device": [1], "state": "ok", "obu": 1,)"
                    R"( "route": null, "blm": "x", "validator": [], "transaction": "t"})")},
        {"wrong service", QByteArray(R"({"service": "true", "device": {"rfid": 1}})")},
    };
    for (const char* suffix :
         {"/info", "/status", "/config", "/rfid/scanned", "/barcode/scanned"}) {
        for (const auto& payload : payloads)
            QTest::newRow(qPrintable(QString::fromLatin1(suffix) + " " + payload.first))
                << QString::fromLatin1(suffix) << payload.second
                << QByteArray(payload.first).startsWith("wrong");
    }
}

void tst_KVRTTerminal::garbageWrongTypes()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, payload);
    QFETCH(bool, wrongTypes);

    establishState();
    const Snapshot before = Snapshot::of(*m_terminal);
    int tickets = 0;
    bool ticketValid = true;
    connect(m_terminal.get(), &KVRTTerminal::ticketValidated, this,
            [&](const Transaction& transaction) {
                ++tickets;
                ticketValid = transaction.valid();
            });

    if (suffix == QLatin1String("/config")) {
        // None of these shapes carries a configuration.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Config report without"));
    } else if (wrongTypes && suffix != QLatin1String("/barcode/scanned")
               && suffix != QLatin1String("/rfid/scanned")) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^\\[KVRTTerminal\\] Ignoring field '"));
    }
    publishRaw(Base + suffix, payload);
    QVERIFY(sync());
    disconnect(m_terminal.get(), nullptr, this, nullptr);

    Snapshot after = Snapshot::of(*m_terminal);
    if (suffix.endsWith(QLatin1String("scanned"))) {
        // The service did report a scan; without a readable transaction it is not
        // a valid one.
        QCOMPARE(tickets, 1);
        QCOMPARE(ticketValid, false);
    } else if (!wrongTypes && suffix == QLatin1String("/status")) {
        // No "service" at all: the service counts as down.
        QCOMPARE(after.status, QStringLiteral("online"));
        QCOMPARE(after.code, QStringLiteral("#0002"));
        after.status = before.status;
        after.reason = before.reason;
        after.code = before.code;
    } else if (!wrongTypes && suffix == QLatin1String("/info")) {
        // No version: the service reports none.
        QCOMPARE(after.version, QString());
        after.version = before.version;
    }
    QVERIFY(after == before);
}

void tst_KVRTTerminal::wrongFieldTypes_data()
{
    QTest::addColumn<QJsonObject>("state");

    QTest::newRow("init") << QJsonObject {{"init", 1}, {"hasRfid", false}};
    QTest::newRow("reader") << QJsonObject {{"hasRfid", "true"}, {"hasObu", false}};
    QTest::newRow("OBU") << QJsonObject {{"hasRfid", true}, {"hasObu", "no"}};
    QTest::newRow("NTP") << QJsonObject {{"hasRfid", true}, {"hasObu", true}, {"hasNtp", 0}};
    QTest::newRow("route") << QJsonObject {
        {"hasRfid", true}, {"hasObu", true}, {"hasRoute", QJsonArray {true}}};
}

void tst_KVRTTerminal::wrongFieldTypes()
{
    QFETCH(QJsonObject, state);

    establishState();
    const Snapshot before = Snapshot::of(*m_terminal);
    QSignalSpy statusSpy(m_terminal.get(), &KVRTTerminal::statusChanged);
    QSignalSpy reasonSpy(m_terminal.get(), &KVRTTerminal::reasonChanged);

    // The flags are read in the order of the rules; the first unreadable one
    // ends the evaluation with everything as it was, whatever follows it.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^\\[KVRTTerminal\\] Ignoring field 'vehicleUuid' of type number"));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            "^\\[KVRTTerminal\\] Ignoring field 'has|^\\[KVRTTerminal\\] Ignoring field 'init"));
    QJsonObject status = statusReport(state);
    status["obu"] = QJsonObject {{"vehicleUuid", 17}};
    status["route"] = QJsonObject {{"axisName", "Line 4"}};
    report(status);
    QVERIFY(Snapshot::of(*m_terminal) == before);
    QCOMPARE(statusSpy.count(), 0);
    QCOMPARE(reasonSpy.count(), 0);
}

void tst_KVRTTerminal::largeValidPayload()
{
    // A large report is handled like any other.
    QJsonObject status = statusReport({{"hasRfid", true}, {"hasObu", false}});
    status["padding"] = QString(1024 * 1024, QLatin1Char('p'));
    report(status);
    QCOMPARE(m_terminal->reasonCode(), QStringLiteral("#0005"));
}

QTEST_GUILESS_MAIN(tst_KVRTTerminal)
#include "tst_kvrtterminal.moc"
