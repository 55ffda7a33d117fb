#include "services/api_client.h"

#include "platform/logging.h"
#include "platform/settings.h"
#include "services/http_exchange.h"
#include "services/json_decoding.h"
#include "services/json_fields.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>

using Json = nlohmann::ordered_json;

namespace {

const QString fallbackMessage = QStringLiteral("Something went wrong. Please try again.");
constexpr const char *deviceName = "macos-app";

// Everything one request needs, copied out of the client before the first
// wait so that a client destroyed meanwhile is never touched again.
// It has a constructor on purpose: g++ 12 destroys a braced aggregate
// temporary twice when it is passed straight into a coroutine inside co_await.
struct Target
{
    Target(AuthStorage storage, QUrl baseUrl, std::chrono::milliseconds timeout)
        : storage(std::move(storage))
        , baseUrl(std::move(baseUrl))
        , timeout(timeout)
    {
    }
    AuthStorage storage;
    QUrl baseUrl;
    std::chrono::milliseconds timeout;
};

QCoro::Task<HeaderList> buildHeaders(AuthStorage storage, bool withAuth)
{
    HeaderList headers{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (withAuth) {
        const std::optional<QString> token = co_await storage.readToken();
        if (token)
            headers.append({"Authorization", "Bearer " + token->toUtf8()});
    }
    co_return headers;
}

// The compact JSON text of one object whose members are all texts, in order.
QByteArray jsonBody(std::initializer_list<std::pair<const char *, std::optional<QString>>> members)
{
    Json object = Json::object();
    for (const auto &[name, value] : members) {
        if (value)
            object[name] = value->toStdString();
    }
    return QByteArray::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The request bodies. (Built outside the coroutines: GCC 12 cannot keep an
// initializer list alive in a coroutine frame.)
QByteArray loginBody(const QString &login, const QString &password)
{
    return jsonBody({{"login", login}, {"password", password}, {"device_name", QString::fromLatin1(deviceName)}});
}

QByteArray registerBody(const QString &name, const QString &phone, const QString &email, const QString &password,
    const std::optional<QString> &voucherCode)
{
    // "voucher_code" only when a code is given and not empty.
    const std::optional<QString> voucher = voucherCode && !voucherCode->isEmpty() ? voucherCode : std::nullopt;
    return jsonBody({{"name", name}, {"phone", phone}, {"email", email}, {"password", password},
        {"voucher_code", voucher}, {"device_name", QString::fromLatin1(deviceName)}});
}

QByteArray redeemBody(const QString &code)
{
    return jsonBody({{"code", code}});
}

QByteArray forgotBody(const QString &email)
{
    return jsonBody({{"email", email}});
}

QByteArray resetBody(const QString &email, const QString &code, const QString &password)
{
    return jsonBody({{"email", email}, {"code", code}, {"password", password}});
}

// Builds the headers, sends the request and waits for the complete response.
// (Arguments of co_await calls are named values throughout: GCC 12 mishandles
// temporaries inside co_await expressions.)
//
// Each request is logged with its method, path, status and duration, and
// nothing else: never a header (the token) or a body (passwords, codes,
// the configuration).
QCoro::Task<HttpResponse> send(Target target, QByteArray method, QString path, bool withAuth, QByteArray body)
{
    const QUrl url(target.baseUrl.toString(QUrl::FullyEncoded) + path);
    const QString shownPath = url.path();
    QElapsedTimer clock;
    clock.start();
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        const HeaderList headers = co_await buildHeaders(target.storage, withAuth);
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkAccessManager *const manager = ApiClient::networkAccessManager();
        response = co_await exchangeHttp(manager, request, method, body, target.timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcApi).noquote() << method << shownPath << "failed after" << clock.elapsed() << "ms:"
                                   << Logging::describeFailure(failure);
        std::rethrow_exception(failure);
    }
    qCInfo(lcApi).noquote() << method << shownPath << response->status << "in" << clock.elapsed() << "ms";
    co_return std::move(*response);
}

QCoro::Task<Json> call(Target target, QByteArray method, QString path, bool withAuth, QByteArray body)
{
    const HttpResponse response = co_await send(target, method, path, withAuth, body);
    co_return ApiClient::decode(response.status, response.headers, response.body);
}

AuthResult authResult(const Json &object)
{
    AuthResult result;
    result.token = JsonFields::requiredText(object, "token");
    result.customer = Customer::fromJson(JsonFields::requiredObject(object, "customer"));
    return result;
}

QString peerPath(qint64 serverId)
{
    return QStringLiteral("/servers/%1/peer").arg(serverId);
}

// The operations, as coroutines over a copy of the client's settings.

QCoro::Task<AuthResult> authTask(Target target, QString path, QByteArray body)
{
    const QByteArray method("POST");
    const Json object = co_await call(target, method, path, false, body);
    co_return authResult(object);
}

QCoro::Task<Customer> customerTask(Target target, QByteArray method, QString path, QByteArray body)
{
    const Json object = co_await call(target, method, path, true, body);
    co_return Customer::fromJson(JsonFields::requiredObject(object, "customer"));
}

QCoro::Task<QList<VpnServer>> serversTask(Target target)
{
    const QByteArray method("GET");
    const QString path = QStringLiteral("/servers");
    const QByteArray body;
    const Json object = co_await call(target, method, path, true, body);
    QList<VpnServer> servers;
    for (const Json &element : JsonFields::requiredArray(object, "data")) {
        if (!element.is_object())
            throw ShapeFailure(QStringLiteral("The server's reply has a server entry that is not an object."));
        servers.append(VpnServer::fromJson(element));
    }
    co_return servers;
}

QCoro::Task<QString> peerConfigTask(Target target, QString path)
{
    const QByteArray method("POST");
    const QByteArray body;
    const Json object = co_await call(target, method, path, true, body);
    co_return JsonFields::requiredText(JsonFields::requiredObject(object, "config"), "text");
}

// Decodes the reply (so error statuses raise) and drops the object.
QCoro::Task<> dropResultTask(Target target, QByteArray method, QString path, bool withAuth, QByteArray body)
{
    const Json object = co_await call(target, method, path, withAuth, body);
    Q_UNUSED(object);
}

// Any complete response counts as success; the body is never read.
QCoro::Task<> logoutTask(Target target)
{
    const QByteArray method("POST");
    const QString path = QStringLiteral("/logout");
    const QByteArray body;
    const HttpResponse response = co_await send(target, method, path, true, body);
    Q_UNUSED(response);
}

} // namespace

ApiClient::ApiClient(AuthStorage storage, QUrl baseUrl, std::chrono::milliseconds timeout)
    : m_storage(std::move(storage))
    , m_baseUrl(std::move(baseUrl))
    , m_timeout(timeout)
{
}

ApiClient::ApiClient(AuthStorage storage)
    : ApiClient(std::move(storage), Settings::apiBaseUrl())
{
}

QNetworkAccessManager *ApiClient::networkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager->setAutoDeleteReplies(false);
    }
    return manager;
}

// The public operations are plain functions that start a coroutine over a
// copy of what the request needs, so a client destroyed while a request is
// out is never touched again.

QCoro::Task<HeaderList> ApiClient::headers(bool withAuth)
{
    return buildHeaders(m_storage, withAuth);
}

QCoro::Task<AuthResult> ApiClient::login(QString login, QString password)
{
    return authTask(Target(m_storage, m_baseUrl, m_timeout), QStringLiteral("/login"), loginBody(login, password));
}

QCoro::Task<AuthResult> ApiClient::registerAccount(
    QString name, QString phone, QString email, QString password, std::optional<QString> voucherCode)
{
    return authTask(Target(m_storage, m_baseUrl, m_timeout), QStringLiteral("/register"),
        registerBody(name, phone, email, password, voucherCode));
}

QCoro::Task<Customer> ApiClient::me()
{
    return customerTask(Target(m_storage, m_baseUrl, m_timeout), "GET", QStringLiteral("/me"), {});
}

QCoro::Task<QList<VpnServer>> ApiClient::servers()
{
    return serversTask(Target(m_storage, m_baseUrl, m_timeout));
}

QCoro::Task<QString> ApiClient::getPeerConfig(qint64 serverId)
{
    return peerConfigTask(Target(m_storage, m_baseUrl, m_timeout), peerPath(serverId));
}

QCoro::Task<> ApiClient::revokePeer(qint64 serverId)
{
    return dropResultTask(Target(m_storage, m_baseUrl, m_timeout), "DELETE", peerPath(serverId), true, {});
}

QCoro::Task<Customer> ApiClient::redeemVoucher(QString code)
{
    return customerTask(
        Target(m_storage, m_baseUrl, m_timeout), "POST", QStringLiteral("/vouchers/redeem"), redeemBody(code));
}

QCoro::Task<> ApiClient::forgotPassword(QString email)
{
    return dropResultTask(
        Target(m_storage, m_baseUrl, m_timeout), "POST", QStringLiteral("/password/forgot"), false, forgotBody(email));
}

QCoro::Task<> ApiClient::resetPassword(QString email, QString code, QString password)
{
    return dropResultTask(Target(m_storage, m_baseUrl, m_timeout), "POST", QStringLiteral("/password/reset"), false,
        resetBody(email, code, password));
}

QCoro::Task<> ApiClient::logout()
{
    return logoutTask(Target(m_storage, m_baseUrl, m_timeout));
}

Json ApiClient::decode(int status, const HeaderList &headers, const QByteArray &body)
{
    using namespace JsonFields;

    const QByteArray *contentType = nullptr;
    for (const auto &[name, value] : headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            contentType = &value;
            break;
        }
    }
    QString text = JsonDecoding::decodeText(body, JsonDecoding::charsetOf(contentType));
    if (text.isEmpty())
        text = QStringLiteral("{}");
    Json object = JsonDecoding::parseJson(text);
    if (!object.is_object())
        throw ShapeFailure(QStringLiteral("The server's reply is not a JSON object."));

    if (status >= 200 && status <= 299)
        return object;

    // "errors" maps field names to lists of messages: show the first message
    // of the first field. An empty object, an empty list or a non-list falls
    // back to "message".
    if (const Json *errors = member(object, "errors"); errors && !errors->is_null()) {
        if (!errors->is_object())
            throw ShapeFailure(QStringLiteral("The server's reply has no valid \"errors\" (expected an object)."));
        if (!errors->empty()) {
            const Json &first = errors->begin().value();
            if (first.is_array() && !first.empty()) {
                if (!first.front().is_string())
                    throw ShapeFailure(QStringLiteral("The server's error list holds something other than a text."));
                throw ApiException(toQString(first.front()));
            }
        }
    }
    if (const std::optional<QString> message = optionalText(object, "message"))
        throw ApiException(*message);
    throw ApiException(fallbackMessage);
}
