#include "KVRTTerminalConfig.h"
#include "SAM.h"
#include "ValidatorBarcode.h"
#include "ValidatorRfid.h"

#include <QJsonDocument>
#include <QPointer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
QJsonObject parse(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return doc.object();
}

// Spies on every notify signal an object declares.
class SignalLog
{
public:
    explicit SignalLog(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.emplace_back(method.name(), std::make_unique<QSignalSpy>(object, method));
        }
    }
    int count(const QByteArray& name) const
    {
        for (const auto& entry : m_spies) {
            if (entry.first == name)
                return entry.second->count();
        }
        qFatal("no signal %s", name.constData());
    }
    // Names of the signals that fired at least once, sorted.
    QStringList fired() const
    {
        QStringList names;
        for (const auto& entry : m_spies) {
            if (!entry.second->isEmpty())
                names.append(QString::fromLatin1(entry.first));
        }
        names.sort();
        return names;
    }
    void clear()
    {
        for (auto& entry : m_spies)
            entry.second->clear();
    }

private:
    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> m_spies;
};
} // namespace

class TestValidators : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfidStatusPart();
    void rfidStates_data();
    void rfidStates();
    void rfidStateSignals();
    void rfidInfoAndStatusParts();
    void rfidSamsRecreated();
    void rfidSlotCount();
    void rfidMalformedParts();

    void samFromJson();
    void samProductionDate_data();
    void samProductionDate();

    void barcodeKeepsAbsentKeys();
    void barcodeMalformed();

    void terminalConfigNotifiesOnChange();
};

void TestValidators::rfidStatusPart()
{
    ValidatorRfid rfid;
    SignalLog log(&rfid);
    rfid.fromJson(parse(R"({"state": 2, "active": true, "slots": [true, false],
                            "sams": [{"slot": 1, "name": "X"}]})"));

    QCOMPARE(rfid.state(), QStringLiteral("Searching"));
    QVERIFY(rfid.enabled());
    QVERIFY(rfid.active());
    QCOMPARE(rfid.numberOfSlots(), 2);
    QCOMPARE(rfid.cardSlots(), QVector<bool>({true, false}));
    QVERIFY(rfid.sam());
    QCOMPARE(rfid.sam()->slot(), 1);
    QCOMPARE(rfid.sam()->name(), QStringLiteral("X"));
    QCOMPARE(rfid.sam()->parent(), &rfid);
    QCOMPARE(rfid.sams().size(), 1);
    QCOMPARE(log.fired(),
             QStringList({"activeChanged", "enabledChanged", "numberOfSlotsChanged", "samChanged",
                          "stateChanged"}));

    // As QML sees it.
    QCOMPARE(rfid.property("state"), QVariant("Searching"));
    QCOMPARE(rfid.property("numberOfSlots"), QVariant(2));
    QCOMPARE(rfid.property("sam").value<SAM*>(), rfid.sam());
}

void TestValidators::rfidStates_data()
{
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("0") << QJsonValue(0) << "Init" << false;
    QTest::newRow("1") << QJsonValue(1) << "Idle" << false;
    QTest::newRow("2") << QJsonValue(2) << "Searching" << true;
    QTest::newRow("3") << QJsonValue(3) << "CardFound" << true;
    QTest::newRow("4") << QJsonValue(4) << "Updating" << false;
    QTest::newRow("5") << QJsonValue(5) << "Error" << false;
    QTest::newRow("9") << QJsonValue(9) << "Unknown" << false;
    QTest::newRow("-1") << QJsonValue(-1) << "Unknown" << false;
    QTest::newRow("huge") << QJsonValue(1e20) << "Unknown" << false;
    QTest::newRow("fractional") << QJsonValue(2.5) << "Unknown" << false;
    QTest::newRow("text") << QJsonValue("2") << "Unknown" << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "Unknown" << false;
    QTest::newRow("object") << QJsonValue(QJsonObject()) << "Unknown" << false;
}

void TestValidators::rfidStates()
{
    QFETCH(QJsonValue, state);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    ValidatorRfid rfid;
    rfid.fromJson(QJsonObject {{"state", state}});
    QCOMPARE(rfid.state(), text);
    QCOMPARE(rfid.enabled(), enabled);
}

void TestValidators::rfidStateSignals()
{
    ValidatorRfid rfid;
    QStringList order;
    connect(&rfid, &ValidatorRfid::stateChanged, this, [&] { order << "state:" + rfid.state(); });
    connect(&rfid, &ValidatorRfid::enabledChanged, this,
            [&] { order << QStringLiteral("enabled:%1").arg(rfid.enabled()); });

    rfid.fromJson(parse(R"({"state": 1})"));
    rfid.fromJson(parse(R"({"state": 1})"));
    rfid.fromJson(parse(R"({"state": 2})"));
    rfid.fromJson(parse(R"({"state": 2})"));
    rfid.fromJson(parse(R"({"state": 3})"));
    rfid.fromJson(parse(R"({"state": 4})"));
    rfid.fromJson(parse(R"({"state": 7})"));
    QCOMPARE(order,
             QStringList({"state:Idle", "state:Searching", "enabled:1", "state:CardFound",
                          "state:Updating", "enabled:0", "state:Unknown"}));
}

void TestValidators::rfidInfoAndStatusParts()
{
    ValidatorRfid rfid;
    rfid.fromJson(parse(R"({"firmware": "1.2", "model": "R9", "manufacturer": "Acme",
                            "uid": "U-1"})"));
    QCOMPARE(rfid.firmware(), QStringLiteral("1.2"));
    QCOMPARE(rfid.model(), QStringLiteral("R9"));
    QCOMPARE(rfid.manufacturer(), QStringLiteral("Acme"));
    QCOMPARE(rfid.deviceUid(), QStringLiteral("U-1"));
    QCOMPARE(rfid.state(), QString());
    QVERIFY(!rfid.sam());

    // A status part leaves the info alone.
    SignalLog log(&rfid);
    rfid.fromJson(parse(R"({"state": 5, "error": "antenna", "sams": [{}]})"));
    QCOMPARE(rfid.firmware(), QStringLiteral("1.2"));
    QCOMPARE(rfid.error(), QStringLiteral("antenna"));
    QCOMPARE(log.fired(), QStringList({"errorChanged", "samChanged", "stateChanged"}));

    // An info part leaves the status alone, and resets the info keys it lacks.
    log.clear();
    rfid.fromJson(parse(R"({"firmware": "1.3", "manufacturer": "Acme"})"));
    QCOMPARE(rfid.firmware(), QStringLiteral("1.3"));
    QCOMPARE(rfid.model(), QString());
    QCOMPARE(rfid.deviceUid(), QString());
    QCOMPARE(rfid.state(), QStringLiteral("Error"));
    QCOMPARE(rfid.error(), QStringLiteral("antenna"));
    QVERIFY(rfid.sam());
    QCOMPARE(log.fired(), QStringList({"deviceUidChanged", "firmwareChanged", "modelChanged"}));

    // Both parts in one object; nothing that stays the same is signalled again.
    log.clear();
    rfid.fromJson(parse(R"({"firmware": "1.3", "manufacturer": "Acme", "state": 5,
                            "error": "antenna", "active": false})"));
    QCOMPARE(log.fired(), QStringList({"samChanged"}));
    QVERIFY(!rfid.sam());
    QCOMPARE(rfid.version(), QString());
}

void TestValidators::rfidSamsRecreated()
{
    ValidatorRfid rfid;
    QSignalSpy samChanged(&rfid, &ValidatorRfid::samChanged);
    const QByteArray report = R"({"state": 2, "sams": [{"slot": 0, "uid": "S0"},
                                                       {"slot": 1, "uid": "S1"}]})";

    rfid.fromJson(parse(report));
    QCOMPARE(samChanged.count(), 1);
    QCOMPARE(rfid.sams().size(), 2);
    QPointer<SAM> first = rfid.sam();
    QPointer<SAM> second = rfid.sams().at(1);
    QCOMPARE(first->uid(), QStringLiteral("S0"));
    QCOMPARE(second->uid(), QStringLiteral("S1"));

    // The same report again: new objects, and the signal even though nothing changed.
    rfid.fromJson(parse(report));
    QCOMPARE(samChanged.count(), 2);
    QVERIFY(rfid.sam() != first);
    QCOMPARE(rfid.sam()->uid(), QStringLiteral("S0"));
    // The old objects stay usable until control returns to the event loop.
    QVERIFY(first);
    QCOMPARE(first->uid(), QStringLiteral("S0"));
    QTRY_VERIFY(!first && !second);
    QCOMPARE(rfid.children().size(), 2);

    // A status part without SAMs removes them.
    QPointer<SAM> last = rfid.sam();
    rfid.fromJson(parse(R"({"state": 2})"));
    QCOMPARE(samChanged.count(), 3);
    QVERIFY(!rfid.sam());
    QVERIFY(rfid.sams().isEmpty());
    QTRY_VERIFY(!last);

    // An info part does not touch them.
    rfid.fromJson(parse(R"({"state": 2, "sams": [{"slot": 3}]})"));
    QPointer<SAM> kept = rfid.sam();
    rfid.fromJson(parse(R"({"firmware": "2.0"})"));
    QCOMPARE(samChanged.count(), 4);
    QCOMPARE(rfid.sam(), kept.data());
}

void TestValidators::rfidSlotCount()
{
    ValidatorRfid rfid;
    QSignalSpy countChanged(&rfid, &ValidatorRfid::numberOfSlotsChanged);

    rfid.fromJson(parse(R"({"state": 1, "slots": [true, true, false]})"));
    QCOMPARE(rfid.numberOfSlots(), 3);
    QCOMPARE(countChanged.count(), 1);

    // Same count, other occupancy: the slots are replaced, the count does not change.
    rfid.fromJson(parse(R"({"state": 1, "slots": [false, false, true]})"));
    QCOMPARE(rfid.cardSlots(), QVector<bool>({false, false, true}));
    QCOMPARE(countChanged.count(), 1);

    rfid.fromJson(parse(R"({"state": 1})"));
    QCOMPARE(rfid.numberOfSlots(), 0);
    QCOMPARE(countChanged.count(), 2);
}

void TestValidators::rfidMalformedParts()
{
    ValidatorRfid rfid;
    rfid.fromJson(parse(R"({"state": 3, "active": true, "error": "x", "slots": [true],
                            "sams": [{"slot": 1}]})"));

    // Wrong types read as false, empty text, no slots and no SAMs.
    rfid.fromJson(parse(R"({"state": 3, "active": "yes", "error": 5, "slots": {"0": true},
                            "sams": "none"})"));
    QVERIFY(!rfid.active());
    QCOMPARE(rfid.error(), QString());
    QCOMPARE(rfid.numberOfSlots(), 0);
    QVERIFY(!rfid.sam());

    // Elements of the wrong type still count as slots and SAMs, with empty values.
    rfid.fromJson(parse(R"({"state": 3, "slots": [1, "true", null],
                            "sams": [null, 4, {"slot": 2}]})"));
    QCOMPARE(rfid.cardSlots(), QVector<bool>({false, false, false}));
    QCOMPARE(rfid.sams().size(), 3);
    QCOMPARE(rfid.sam()->slot(), 0);
    QCOMPARE(rfid.sams().at(2)->slot(), 2);

    rfid.fromJson(parse(R"({"firmware": null, "model": 3, "uid": []})"));
    QCOMPARE(rfid.firmware(), QString());
    QCOMPARE(rfid.model(), QString());
    QCOMPARE(rfid.deviceUid(), QString());

    // Neither part: nothing changes.
    SignalLog log(&rfid);
    rfid.fromJson(parse(R"({"unrelated": 1})"));
    rfid.fromJson(QJsonObject());
    QVERIFY(log.fired().isEmpty());
}

void TestValidators::samFromJson()
{
    const QJsonObject full = parse(R"({"slot": 2, "enabled": true, "unlocked": true,
        "atr": "3B8F80", "batch": "B7", "mode": "AV2", "name": "SAM-A",
        "production": "2023-05-17", "uid": "04FF", "vendor": "NXP", "version": "3.1"})");

    SAM sam(full);
    QCOMPARE(sam.slot(), 2);
    QVERIFY(sam.enabled());
    QVERIFY(sam.unlocked());
    QCOMPARE(sam.atr(), QStringLiteral("3B8F80"));
    QCOMPARE(sam.batch(), QStringLiteral("B7"));
    QCOMPARE(sam.mode(), QStringLiteral("AV2"));
    QCOMPARE(sam.name(), QStringLiteral("SAM-A"));
    QCOMPARE(sam.production(), QDate(2023, 5, 17));
    QCOMPARE(sam.uid(), QStringLiteral("04FF"));
    QCOMPARE(sam.vendor(), QStringLiteral("NXP"));
    QCOMPARE(sam.version(), QStringLiteral("3.1"));

    SignalLog log(&sam);
    sam.fromJson(full);
    QVERIFY(log.fired().isEmpty());

    QJsonObject changed = full;
    changed["atr"] = "3B00";
    changed["unlocked"] = false;
    sam.fromJson(changed);
    QCOMPARE(log.fired(), QStringList({"atrChanged", "unlockedChanged"}));

    // Missing keys reset their properties.
    log.clear();
    QCOMPARE(&sam.fromJson(parse(R"({"slot": 2})")), &sam);
    QCOMPARE(sam.slot(), 2);
    QVERIFY(!sam.enabled());
    QCOMPARE(sam.atr(), QString());
    QVERIFY(!sam.production().isValid());
    QCOMPARE(log.count("slotChanged"), 0);
    QCOMPARE(log.count("enabledChanged"), 1);
    QCOMPARE(log.count("productionChanged"), 1);
    QCOMPARE(log.count("versionChanged"), 1);
    QCOMPARE(log.fired().size(), 9);

    // A SAM that was never reported.
    const SAM blank;
    QCOMPARE(blank.slot(), 0);
    QVERIFY(!blank.production().isValid());
    QCOMPARE(blank.name(), QString());
}

void TestValidators::samProductionDate_data()
{
    QTest::addColumn<QJsonValue>("production");
    QTest::addColumn<QDate>("date");

    QTest::newRow("valid") << QJsonValue("2021-12-31") << QDate(2021, 12, 31);
    QTest::newRow("leap day") << QJsonValue("2024-02-29") << QDate(2024, 2, 29);
    QTest::newRow("month 13") << QJsonValue("2021-13-01") << QDate();
    QTest::newRow("not a leap year") << QJsonValue("2023-02-29") << QDate();
    QTest::newRow("other order") << QJsonValue("31-12-2021") << QDate();
    QTest::newRow("with time") << QJsonValue("2021-12-31T10:00:00") << QDate();
    QTest::newRow("number") << QJsonValue(20211231) << QDate();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDate();
}

void TestValidators::samProductionDate()
{
    QFETCH(QJsonValue, production);
    QFETCH(QDate, date);

    const SAM sam(QJsonObject {{"production", production}});
    QCOMPARE(sam.production(), date);
    QCOMPARE(sam.production().isValid(), date.isValid());
}

void TestValidators::barcodeKeepsAbsentKeys()
{
    ValidatorBarcode barcode;
    SignalLog log(&barcode);
    QCOMPARE(&barcode.fromJson(parse(R"({"active": true, "enabled": true, "firmware": "F1",
        "manufacturer": "Scan Co", "model": "S100", "version": "ignored"})")),
             &barcode);
    QVERIFY(barcode.active());
    QVERIFY(barcode.enabled());
    QCOMPARE(barcode.firmware(), QStringLiteral("F1"));
    QCOMPARE(barcode.manufacturer(), QStringLiteral("Scan Co"));
    QCOMPARE(barcode.model(), QStringLiteral("S100"));
    QCOMPARE(barcode.version(), QString());
    QCOMPARE(log.fired(),
             QStringList({"activeChanged", "enabledChanged", "firmwareChanged",
                          "manufacturerChanged", "modelChanged"}));

    log.clear();
    barcode.fromJson(parse(R"({"enabled": false})"));
    QVERIFY(!barcode.enabled());
    QVERIFY(barcode.active());
    QCOMPARE(barcode.model(), QStringLiteral("S100"));
    QCOMPARE(log.fired(), QStringList({"enabledChanged"}));

    log.clear();
    barcode.fromJson(parse(R"({"active": true, "model": "S100"})"));
    barcode.fromJson(QJsonObject());
    QVERIFY(log.fired().isEmpty());
}

void TestValidators::barcodeMalformed()
{
    ValidatorBarcode barcode;
    barcode.fromJson(parse(R"({"active": true, "enabled": true, "firmware": "F1", "model": "M"})"));

    // Present keys of the wrong type read as false or empty text.
    barcode.fromJson(parse(R"({"active": "true", "enabled": null, "firmware": 12})"));
    QVERIFY(!barcode.active());
    QVERIFY(!barcode.enabled());
    QCOMPARE(barcode.firmware(), QString());
    QCOMPARE(barcode.model(), QStringLiteral("M"));
}

void TestValidators::terminalConfigNotifiesOnChange()
{
    KVRTTerminalConfig config;
    QVERIFY(config.obuUrl().isEmpty());
    QCOMPARE(config.passbackSecs(), 0);
    QVERIFY(!config.passbackQrEnabled());

    SignalLog log(&config);
    const QUrl url(QStringLiteral("mqtt://obu:secret@192.168.1.20:1883"));
    config.setObuUrl(url);
    config.setObuUrl(QUrl(url.toString()));
    config.setPassbackSecs(30);
    config.setPassbackSecs(30);
    config.setPassbackQrEnabled(true);
    config.setPassbackQrEnabled(true);
    QCOMPARE(log.count("obuUrlChanged"), 1);
    QCOMPARE(log.count("passbackSecsChanged"), 1);
    QCOMPARE(log.count("passbackQrEnabledChanged"), 1);
    QCOMPARE(config.obuUrl().userName(), QStringLiteral("obu"));
    QCOMPARE(config.obuUrl().port(), 1883);

    // QML writes through the properties.
    log.clear();
    QVERIFY(config.setProperty("passbackSecs", 45));
    QVERIFY(config.setProperty("passbackQrEnabled", false));
    QVERIFY(config.setProperty("obuUrl", QUrl(QStringLiteral("mqtt://10.0.0.1"))));
    QCOMPARE(config.passbackSecs(), 45);
    QVERIFY(!config.passbackQrEnabled());
    QCOMPARE(config.obuUrl().port(), -1);
    QCOMPARE(log.fired(),
             QStringList({"obuUrlChanged", "passbackQrEnabledChanged", "passbackSecsChanged"}));
}

QTEST_GUILESS_MAIN(TestValidators)
#include "tst_validators.moc"
