/*
 * Holds the signed-in account as an immutable value type that Qt's meta-object system can read.
 * Q_GADGET with CONSTANT properties lets QML read the fields without a QObject, and
 * Q_DECLARE_METATYPE lets a Customer travel inside a QVariant. fromJson fills the private members.
 * C++ callers get std::optional texts from the plain getters, while the private *Value helpers
 * turn those optionals into QVariant for the properties.
 */
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

// The signed-in account, as the backend sends it. Immutable: a new record
// replaces an old one whole. Optional texts are exposed to QML as null when absent.
class Customer
{
    // id and monthlyFee have no Q_PROPERTY, so QML cannot read them; only C++ reaches them through
    // id() and monthlyFee().
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QVariant email READ emailValue CONSTANT)
    Q_PROPERTY(QString phone READ phone CONSTANT)
    Q_PROPERTY(QVariant packageName READ packageNameValue CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(bool canConnect READ canConnect CONSTANT)
    Q_PROPERTY(QVariant connectBlockedReason READ connectBlockedReasonValue CONSTANT)
    Q_PROPERTY(QVariant startDate READ startDateValue CONSTANT)
    Q_PROPERTY(QVariant expiryDate READ expiryDateValue CONSTANT)
    Q_PROPERTY(bool needsVoucher READ needsVoucher CONSTANT)

public:
    Customer() = default;

    // Reads the members in table order; the first missing or mistyped one
    // raises ShapeFailure.
    static Customer fromJson(const nlohmann::ordered_json &object);

    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    std::optional<QString> email() const { return m_email; }
    QString phone() const { return m_phone; }
    std::optional<QString> packageName() const { return m_packageName; }
    double monthlyFee() const { return m_monthlyFee; }
    QString status() const { return m_status; }
    bool canConnect() const { return m_canConnect; }
    std::optional<QString> connectBlockedReason() const { return m_connectBlockedReason; }
    std::optional<QString> startDate() const { return m_startDate; }
    std::optional<QString> expiryDate() const { return m_expiryDate; }
    bool needsVoucher() const { return m_needsVoucher; }

    // The defaulted comparison compares every member in declaration order, optional ones included,
    // so two records are equal only when all twelve fields match.
    bool operator==(const Customer &) const = default;

private:
    // An engaged optional becomes a QVariant holding the QString; an empty one becomes an invalid,
    // default-constructed QVariant.
    static QVariant value(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }
    QVariant emailValue() const { return value(m_email); }
    QVariant packageNameValue() const { return value(m_packageName); }
    QVariant connectBlockedReasonValue() const { return value(m_connectBlockedReason); }
    QVariant startDateValue() const { return value(m_startDate); }
    QVariant expiryDateValue() const { return value(m_expiryDate); }

    // A default-constructed Customer has id 0, fee 0 and both flags false; fromJson overwrites
    // each member.
    qint64 m_id = 0;
    QString m_name;
    std::optional<QString> m_email;
    QString m_phone;
    std::optional<QString> m_packageName;
    double m_monthlyFee = 0;
    QString m_status;
    bool m_canConnect = false;
    std::optional<QString> m_connectBlockedReason;
    std::optional<QString> m_startDate;
    std::optional<QString> m_expiryDate;
    bool m_needsVoucher = false;
};

Q_DECLARE_METATYPE(Customer)
