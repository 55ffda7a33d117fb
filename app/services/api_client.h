#pragma once

#include "models/customer.h"
#include "models/vpn_server.h"
#include "services/auth_storage.h"
#include "services/failures.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What signing in or registering gives back.
struct AuthResult
{
    QString token;
    Customer customer;
};

// The only component that talks to the backend: JSON over HTTPS to one base
// URL. Every operation yields its result or raises ApiException (the backend
// refused) or one of the other failures of failures.h. Holds no state besides
// its token store, base URL and time limit.
class ApiClient
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{20000};

    explicit ApiClient(AuthStorage storage, QUrl baseUrl, std::chrono::milliseconds timeout = defaultTimeout);
    // Over the configured backend (Settings::apiBaseUrl()).
    explicit ApiClient(AuthStorage storage);

    QCoro::Task<AuthResult> login(QString login, QString password);
    // "register" is a reserved word in C++.
    QCoro::Task<AuthResult> registerAccount(QString name, QString phone, QString email, QString password,
                                            std::optional<QString> voucherCode);
    QCoro::Task<Customer> me();
    QCoro::Task<QList<VpnServer>> servers();
    QCoro::Task<QString> getPeerConfig(qint64 serverId);
    QCoro::Task<> revokePeer(qint64 serverId);
    QCoro::Task<Customer> redeemVoucher(QString code);
    QCoro::Task<> forgotPassword(QString email);
    QCoro::Task<> resetPassword(QString email, QString code, QString password);
    QCoro::Task<> logout();

    QCoro::Task<HeaderList> headers(bool withAuth = false);

    // Turns a complete response into its JSON object, or raises ApiException
    // (error status), DecodingFailure or ShapeFailure.
    static nlohmann::ordered_json decode(int status, const HeaderList &headers, const QByteArray &body);

    QUrl baseUrl() const { return m_baseUrl; }

    // The one network access manager of the application. Replies that a
    // coroutine waits on belong to it, so they outlive any screen.
    static QNetworkAccessManager *networkAccessManager();

private:
    AuthStorage m_storage;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout;
};
