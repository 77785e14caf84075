#include "TicketFactory.h"

#include <QDateTime>
#include <QJsonValue>

namespace {
struct Product
{
    const char* name;
    int type;
    const char* fareProduct;
    int refusal;
};

// Every product type a validation can report, with a fare product and the refusal
// that is most typical of it.
const Product Products[] = {
    {"barcode", 0, "Single ticket 90'", 101},
    {"epurse", 2, "e-Purse", 205},
    {"journeys", 5, "10 journeys", 204},
    {"pass", 8, "Monthly pass", 201},
    {"emv", 10, "Contactless bank card", 200},
    {"transfer", 12, "Transfer", 202},
    {"passenger-update", 13, "Passenger type update", 208},
    {"transfer-epurse", 14, "e-Purse transfer", 205},
    {"capping-epurse", 15, "Daily capping e-Purse", 205},
    {"capping-journeys", 16, "Daily capping journeys", 204},
};

const Product* productOf(int type)
{
    for (const Product& product : Products) {
        if (product.type == type)
            return &product;
    }
    return nullptr;
}

QString timestamp(const QDateTime& utc)
{
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}
} // namespace

QStringList TicketFactory::typeNames()
{
    QStringList names;
    for (const Product& product : Products)
        names.append(QLatin1String(product.name));
    return names;
}

bool TicketFactory::typeFromName(const QString& name, int* type)
{
    const QString key = name.trimmed().toLower();
    for (const Product& product : Products) {
        if (key == QLatin1String(product.name)) {
            *type = product.type;
            return true;
        }
    }
    bool isNumber = false;
    const int number = key.toInt(&isNumber);
    if (isNumber && productOf(number)) {
        *type = number;
        return true;
    }
    return false;
}

QString TicketFactory::nameOfType(int type)
{
    const Product* product = productOf(type);
    return product ? QLatin1String(product->name) : QString::number(type);
}

int TicketFactory::defaultRefusal(int type)
{
    const Product* product = productOf(type);
    return product ? product->refusal : 500;
}

QJsonObject TicketFactory::transaction(int type, bool valid, int denyReasonId)
{
    ++m_serial;
    const Product* product = productOf(type);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    QJsonObject t {
        {QStringLiteral("result"), valid},
        {QStringLiteral("type"), type},
        {QStringLiteral("timestamp"), timestamp(now)},
        {QStringLiteral("fareProductName"),
         QLatin1String(product ? product->fareProduct : "Unknown product")},
        {QStringLiteral("passengerTypeName"),
         QLatin1String(m_serial % 3 == 0 ? "Student" : "Adult")},
    };
    if (!valid)
        t.insert(QStringLiteral("denyReason"), QJsonObject {{QStringLiteral("id"), denyReasonId}});

    if (isBarcode(type)) {
        t.insert(QStringLiteral("ticketId"),
                 QStringLiteral("QR%1").arg(480000 + m_serial, 8, 10, QLatin1Char('0')));
        t.insert(QStringLiteral("barcode"),
                 QJsonObject {{QStringLiteral("fromStopGroupName"), QStringLiteral("Port")},
                              {QStringLiteral("toStopGroupName"), QStringLiteral("Airport")},
                              {QStringLiteral("transferRemainingMin"), valid ? 75 : 0}});
        return t;
    }

    t.insert(QStringLiteral("ticketId"),
             QStringLiteral("04A1%1")
                 .arg(m_serial * 7919 % 0xFFFFFF, 6, 16, QLatin1Char('0'))
                 .toUpper());
    QJsonObject card {{QStringLiteral("uid"), t.value(QStringLiteral("ticketId"))}};
    const QDateTime activated = now.addDays(-3).addSecs(-5400);
    switch (type) {
    case 2: // e-purse: the fare is 1.20, a refusal leaves the balance as it was
    case 15: {
        const int before = valid ? 1050 : 90;
        card.insert(QStringLiteral("balanceBefore"), before);
        card.insert(QStringLiteral("balanceAfter"), valid ? before - 120 : before);
        break;
    }
    case 14: // a transfer within the time window costs nothing
        card.insert(QStringLiteral("balanceBefore"), 930);
        card.insert(QStringLiteral("balanceAfter"), 930);
        card.insert(QStringLiteral("ePurse"),
                    QJsonObject {{QStringLiteral("transferRemainingMin"), valid ? 42 : 0}});
        break;
    case 8:
        // The service reports whole days for long passes (minutes null).
        card.insert(QStringLiteral("periodPass"),
                    QJsonObject {{QStringLiteral("activationTimestamp"), timestamp(activated)},
                                 {QStringLiteral("remainingMinutes"), QJsonValue::Null},
                                 {QStringLiteral("remainingDays"), valid ? 27 : 0}});
        break;
    case 5:
    case 12:
    case 16:
        card.insert(QStringLiteral("storedJourneys"),
                    QJsonObject {{QStringLiteral("activationTimestamp"), timestamp(activated)},
                                 {QStringLiteral("before"), valid ? 8 : 0},
                                 {QStringLiteral("after"), valid ? (type == 12 ? 8 : 7) : 0},
                                 {QStringLiteral("transferRemainingMin"), valid ? 90 : 0}});
        break;
    case 10:
        card.insert(QStringLiteral("emv"),
                    QJsonObject {{QStringLiteral("scheme"), QStringLiteral("VISA")},
                                 {QStringLiteral("panLast4"), QStringLiteral("4242")},
                                 {QStringLiteral("amount"), valid ? 120 : 0}});
        break;
    default:
        break;
    }
    t.insert(QStringLiteral("card"), card);
    return t;
}

QStringList TicketFactory::maintenanceKinds()
{
    return {QStringLiteral("obc"), QStringLiteral("network"), QStringLiteral("dhcp"),
            QStringLiteral("both")};
}

QJsonObject TicketFactory::maintenanceBarcode(const QString& kind)
{
    // Addresses from the documentation ranges: they name no real host.
    const QJsonObject validator {
        {QStringLiteral("obc"), QStringLiteral("mqtt://validator:s3cret@obc.local:1883")}};
    const QJsonObject staticEth0 {{QStringLiteral("method"), QStringLiteral("manual")},
                                  {QStringLiteral("address"), QStringLiteral("192.0.2.40")},
                                  {QStringLiteral("netmask"), QStringLiteral("255.255.255.0")},
                                  {QStringLiteral("gateway"), QStringLiteral("192.0.2.1")},
                                  {QStringLiteral("dns0"), QStringLiteral("192.0.2.53")},
                                  {QStringLiteral("dns1"), QStringLiteral("198.51.100.53")}};
    const QJsonObject dhcpEth0 {{QStringLiteral("method"), QStringLiteral("auto")},
                                {QStringLiteral("address"), QString()},
                                {QStringLiteral("netmask"), QString()},
                                {QStringLiteral("gateway"), QString()},
                                {QStringLiteral("dns0"), QString()},
                                {QStringLiteral("dns1"), QString()}};
    const QString key = kind.trimmed().toLower();
    if (key == QLatin1String("obc"))
        return {{QStringLiteral("validator"), validator}};
    if (key == QLatin1String("network"))
        return {{QStringLiteral("network"), QJsonObject {{QStringLiteral("eth0"), staticEth0}}}};
    if (key == QLatin1String("dhcp"))
        return {{QStringLiteral("network"), QJsonObject {{QStringLiteral("eth0"), dhcpEth0}}}};
    if (key == QLatin1String("both"))
        return {{QStringLiteral("validator"), validator},
                {QStringLiteral("network"), QJsonObject {{QStringLiteral("eth0"), staticEth0}}}};
    return {};
}
