#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <chrono>

class QNetworkAccessManager;

// One complete HTTP response.
struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Sends one request and waits for its complete response, body included, at
// most `limit`. Raises TimeoutFailure when the limit runs out first (the
// request is aborted) and TransportFailure when no complete response arrives
// (name lookup, connection, TLS or the exchange itself failed). Any HTTP
// status is a response. Redirects are not followed and no cookies are kept.
QCoro::Task<HttpResponse> exchangeHttp(QNetworkAccessManager *manager, QNetworkRequest request, QByteArray method,
    QByteArray body, std::chrono::milliseconds limit);
