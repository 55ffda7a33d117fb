#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <optional>

class QTcpSocket;

namespace TestSupport {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// One scripted answer of TestHttpServer.
struct ScriptedResponse
{
    enum class Action {
        Respond, // send status, headers and body (after delay)
        NeverAnswer, // keep the connection open and never send anything
        Close, // close the connection without answering (after delay)
        Raw, // send `body` verbatim as the whole reply, then close (after delay)
    };

    Action action = Action::Respond;
    int status = 200;
    // Reason phrase; empty means a standard one for the status ("OK", "Not Found", ...).
    QByteArray reason;
    // Sent exactly in this order. "Content-Length" is added after them with the
    // body's size unless the list already has one (so a test can lie about it).
    RawHeaders headers;
    // Sent byte for byte.
    QByteArray body;
    // Wait this long before answering (or closing).
    std::chrono::milliseconds delay{0};
    // Close the connection right after the answer (e.g. after a body shorter
    // than its Content-Length).
    bool closeAfter = false;

    // status with "Content-Type: application/json" and the body as given.
    static ScriptedResponse json(int status, const QByteArray &body);
    // status with the given Content-Type value (omitted when contentType is null) and body.
    static ScriptedResponse withContentType(int status, const QByteArray &contentType, const QByteArray &body);
    static ScriptedResponse neverAnswer();
    static ScriptedResponse closeConnection();
    // These bytes as the whole reply (status line and all), then close.
    static ScriptedResponse raw(const QByteArray &bytes);
};

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    // The request target as sent, e.g. "/api/login" (query included, if any).
    QByteArray path;
    // Every header line in the order received, names with their original case.
    RawHeaders headers;
    // The exact body bytes (Content-Length bodies only).
    QByteArray body;

    // The value of the first header with this name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // Header names in order, lower-cased.
    QList<QByteArray> headerNames() const;
};

// An HTTP/1.1 server on 127.0.0.1 (a free port) inside the test process,
// driven by the test's event loop. It answers each request with a scripted
// response and records every request.
//
// Choosing the answer for a request, first match wins:
//   1. a one-shot response queued for its method and path (enqueue(method, path, ...)),
//   2. the standing response set for its method and path (setResponse),
//   3. the next response of the general FIFO queue (enqueue(response)),
//   4. otherwise 404 with a JSON body {"message":"No scripted response for <METHOD> <path>"}.
// Methods are compared exactly ("POST"), paths against the full request
// target ("/api/login"); pathFor("/login") gives the latter from an API path.
//
// Keeps connections alive (HTTP/1.1) unless the request asks to close;
// understands Content-Length request bodies (not chunked ones).
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    // Starts listening at once; isListening() tells whether that worked.
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>/api", the base URL to give an ApiClient.
    QUrl baseUrl() const;
    // "/api" followed by apiPath: the request target the client sends.
    static QByteArray pathFor(const QByteArray &apiPath);

    void setResponse(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response);
    void enqueue(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response);
    void enqueue(const ScriptedResponse &response);
    // Forgets every scripted response (not the recorded requests).
    void clearResponses();

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    // The last request received; an empty record when there is none.
    RecordedRequest lastRequest() const;
    void clearRequests() { m_requests.clear(); }
    // Runs the event loop until at least count requests have arrived, at most bound.
    bool waitForRequests(int count, std::chrono::milliseconds bound = std::chrono::seconds(30));

    // Client connections currently open (a client that gives up on a request
    // closes its connection).
    int openConnections() const { return int(m_connections.size()); }
    // Closes every open client connection (e.g. to end NeverAnswer ones).
    void closeAllConnections();

signals:
    void requestReceived(const TestSupport::RecordedRequest &request);

private:
    struct Connection
    {
        QByteArray buffer;
        bool busy = false; // an answer is pending (delay or never answer)
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    ScriptedResponse responseFor(const RecordedRequest &request);
    void answer(QPointer<QTcpSocket> socket, const ScriptedResponse &response, bool closeAfter);

    QTcpServer m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QPair<QByteArray, QByteArray>, ScriptedResponse> m_standing;
    QHash<QPair<QByteArray, QByteArray>, std::deque<ScriptedResponse>> m_routeQueues;
    std::deque<ScriptedResponse> m_queue;
    QList<RecordedRequest> m_requests;
};

} // namespace TestSupport

Q_DECLARE_METATYPE(TestSupport::RecordedRequest)
