/*
 * Sends one HTTP request through a QNetworkAccessManager and turns the outcome into an
 * HttpResponse or a failure. exchangeHttp fixes redirect, cookie and cache behaviour on the
 * request and starts it with the method that fits the verb. It then waits for finished under a
 * time limit and sorts the reply: failedInTransport decides whether the reply is a failure or a
 * response of any status. ReplyGuard lives for the whole coroutine, so the reply is released on
 * every exit, whether the coroutine throws or returns.
 */
#include "services/http_exchange.h"

#include "platform/logging.h"
#include "services/failures.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace {

// Deletes the reply (later, as Qt asks) when the exchange is over.
struct ReplyGuard
{
    // The QPointer turns null if the reply is destroyed elsewhere while the exchange waits; that
    // case is reported as a cancelled request.
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

// True when the reply ended without a complete HTTP response. HTTP error
// statuses also set an error code (e.g. 404 -> ContentNotFoundError); those
// are responses and go to the caller.
bool failedInTransport(const QNetworkReply &reply)
{
    // No status attribute means no HTTP status line was read at all.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    // 1-99: connection level (refused, closed early, TLS, ...);
    // ProtocolFailure: the response could not be read.
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError)
        || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

QString limitText(std::chrono::milliseconds limit)
{
    // Whole seconds read as seconds: 30000 gives "30 seconds", and 1500 gives "1500 ms".
    if (limit.count() % 1000 == 0)
        return QStringLiteral("%1 seconds").arg(limit.count() / 1000);
    return QStringLiteral("%1 ms").arg(limit.count());
}

} // namespace

QCoro::Task<HttpResponse> exchangeHttp(QNetworkAccessManager *manager, QNetworkRequest request, QByteArray method,
    QByteArray body, std::chrono::milliseconds limit)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    ReplyGuard guard;
    // deleteResource sends no body, so a DELETE that has a body goes through sendCustomRequest
    // like any other verb.
    if (method == "GET")
        guard.reply = manager->get(request);
    else if (method == "POST")
        guard.reply = manager->post(request, body);
    else if (method == "DELETE" && body.isEmpty())
        guard.reply = manager->deleteResource(request);
    else
        guard.reply = manager->sendCustomRequest(request, method, body);

    QNetworkReply *reply = guard.reply.data();
    // A reply can already be finished here; waiting for a finished signal that was emitted earlier
    // would only run out the limit.
    if (!reply->isFinished()) {
        const auto finished = co_await qCoro(reply, &QNetworkReply::finished, limit);
        if (!guard.reply)
            throw TransportFailure(QStringLiteral("The request was cancelled."));
        if (!finished.has_value()) {
            qCDebug(lcApi) << "no response within" << limit.count() << "ms: the request is aborted";
            // Aborts before throwing so the request does not carry on in the background.
            reply->abort();
            throw TimeoutFailure(QStringLiteral("The server did not answer within %1.").arg(limitText(limit)));
        }
    }

    if (failedInTransport(*reply)) {
        qCDebug(lcApi) << "no complete response:" << reply->error();
        const QString text = reply->errorString();
        throw TransportFailure(text.isEmpty() ? QStringLiteral("The connection to the server failed.") : text);
    }
    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}
