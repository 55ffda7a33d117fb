/*
 * Value type for one server entry, exposed to QML through Q_GADGET constant properties and
 * registered as a metatype so that it can be held in a QVariant. fromJson fills the private
 * members.
 */
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

// One VPN server the customer may connect to. Immutable.
class VpnServer
{
    // countryCode has no Q_PROPERTY, so only C++ reads it; flag reaches QML as a QVariant that is
    // invalid when the text is absent.
    Q_GADGET
    Q_PROPERTY(qint64 id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString location READ location CONSTANT)
    Q_PROPERTY(QVariant flag READ flagValue CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)

public:
    VpnServer() = default;

    // Reads the members in table order; the first missing or mistyped one
    // raises ShapeFailure.
    static VpnServer fromJson(const nlohmann::ordered_json &object);

    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    QString location() const { return m_location; }
    std::optional<QString> countryCode() const { return m_countryCode; }
    std::optional<QString> flag() const { return m_flag; }
    QString status() const { return m_status; }

    bool operator==(const VpnServer &) const = default;

private:
    QVariant flagValue() const { return m_flag ? QVariant(*m_flag) : QVariant(); }

    qint64 m_id = 0;
    QString m_name;
    QString m_location;
    std::optional<QString> m_countryCode;
    std::optional<QString> m_flag;
    QString m_status;
};

Q_DECLARE_METATYPE(VpnServer)
