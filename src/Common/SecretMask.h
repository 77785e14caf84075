#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QUrl;

// Keeps credentials out of logs and publications. A secret is the value of a key whose
// name contains "password" ("mqtt/password", "obu_password", ...), the maintenance PIN
// ("gui/settingsPin") and the password part of a URL ("mqtt://user:password@host"); each
// is shown as the mask text instead. An empty secret stays empty, so that one can still
// tell whether a password is set.
class SecretMask
{
public:
    static QString mask() { return QStringLiteral("******"); }

    static bool isSecretKey(const QString& key);
    // The mask given back in place of a secret: it stands for "unchanged".
    static bool isMask(const QJsonValue& value) { return value == QJsonValue(mask()); }

    // Free text, JSON text or not: secret JSON members and URL passwords are masked,
    // everything else is left exactly as it is.
    static QString text(const QString& text);
    static QByteArray text(const QByteArray& text);
    static QString url(const QUrl& url);
    // The object with the values of its secret members (at any depth) masked.
    static QJsonObject json(const QJsonObject& object);
};
