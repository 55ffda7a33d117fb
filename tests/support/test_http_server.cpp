/*
 * Runs a scripted HTTP/1.1 server on loopback, driven by the caller's event loop. Each socket in
 * m_connections has a byte buffer and a busy flag: readyRead appends bytes, processBuffer parses
 * each complete request, records it, picks a reply through responseFor and hands it to answer. A
 * connection stays busy from parse until its reply is written, so pipelined requests wait in the
 * buffer and are parsed in order afterwards.
 */
#include "test_http_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace TestSupport {

namespace {

// Any status not listed gets the placeholder reason "Status", e.g. 418 with no reason gives
// "HTTP/1.1 418 Status".
QByteArray standardReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

ScriptedResponse ScriptedResponse::json(int status, const QByteArray &body)
{
    return withContentType(status, "application/json", body);
}

ScriptedResponse ScriptedResponse::withContentType(int status, const QByteArray &contentType, const QByteArray &body)
{
    ScriptedResponse r;
    r.status = status;
    // Only a null contentType omits the header; an empty non-null one still sends an empty value.
    if (!contentType.isNull())
        r.headers.append({"Content-Type", contentType});
    r.body = body;
    return r;
}

ScriptedResponse ScriptedResponse::neverAnswer()
{
    ScriptedResponse r;
    r.action = Action::NeverAnswer;
    return r;
}

ScriptedResponse ScriptedResponse::closeConnection()
{
    ScriptedResponse r;
    r.action = Action::Close;
    return r;
}

ScriptedResponse ScriptedResponse::raw(const QByteArray &bytes)
{
    ScriptedResponse r;
    r.action = Action::Raw;
    r.body = bytes;
    return r;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray &name) const
{
    // The scan runs in arrival order, so for a repeated header the first one wins.
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names.append(h.first.toLower());
    return names;
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    // Registration lets requestReceived carry a RecordedRequest into QSignalSpy and queued
    // connections.
    qRegisterMetaType<RecordedRequest>();
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port; a failed listen shows only through isListening()
    // and a port() of 0.
    m_server.listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer()
{
    closeAllConnections();
    m_server.close();
}

bool TestHttpServer::isListening() const
{
    return m_server.isListening();
}

quint16 TestHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(port()));
}

QByteArray TestHttpServer::pathFor(const QByteArray &apiPath)
{
    return "/api" + apiPath;
}

void TestHttpServer::setResponse(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response)
{
    m_standing.insert({method, path}, response);
}

void TestHttpServer::enqueue(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response)
{
    m_routeQueues[{method, path}].push_back(response);
}

void TestHttpServer::enqueue(const ScriptedResponse &response)
{
    m_queue.push_back(response);
}

void TestHttpServer::clearResponses()
{
    m_standing.clear();
    m_routeQueues.clear();
    m_queue.clear();
}

RecordedRequest TestHttpServer::lastRequest() const
{
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

bool TestHttpServer::waitForRequests(int count, std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    // Each round quits on the next request or after 20 ms, so the deadline is rechecked at least
    // that often.
    while (requestCount() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        connect(this, &TestHttpServer::requestReceived, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return requestCount() >= count;
}

void TestHttpServer::closeAllConnections()
{
    // The map is cleared first, so pending delayed sends and readyRead handlers find these sockets
    // gone and do nothing.
    const auto sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void TestHttpServer::onNewConnection()
{
    // One newConnection signal can cover several pending sockets, so all of them are taken.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer.append(socket->readAll());
    processBuffer(socket);
}

void TestHttpServer::processBuffer(QTcpSocket *socket)
{
    while (true) {
        // The lookup is repeated each round because answer() may remove the connection or rehash
        // the map.
        auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->busy)
            return;
        QByteArray &buffer = it->buffer;
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;

        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        // The request line must split into exactly three parts on single spaces, as in "GET
        // /api/login HTTP/1.1"; anything else gets a 400 and a close.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            answer(socket, ScriptedResponse::withContentType(400, "text/plain", "bad request line"), true);
            return;
        }
        request.method = requestLine[0];
        request.path = requestLine[1];
        qint64 contentLength = 0;
        bool wantsClose = false;
        // Lines are split on LF with a trailing CR chopped; lines without a colon, or starting
        // with one, are skipped; no Content-Length means no body.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
            if (name.compare("Connection", Qt::CaseInsensitive) == 0 && value.toLower().contains("close"))
                wantsClose = true;
        }
        const qsizetype bodyStart = headEnd + 4;
        // For example, headEnd 100 and Content-Length 5 need 109 buffered bytes; with fewer, the
        // headers are parsed again on the next readyRead.
        if (buffer.size() - bodyStart < contentLength)
            return; // body incomplete: wait for more bytes
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);

        m_requests.append(request);
        // The reply is chosen and busy is set before the emit, so a slot that scripts responses
        // affects only later requests and cannot trigger a second parse here.
        const ScriptedResponse response = responseFor(request);
        it->busy = true;
        emit requestReceived(request);
        answer(socket, response, wantsClose);
    }
}

ScriptedResponse TestHttpServer::responseFor(const RecordedRequest &request)
{
    // Route queues win; a drained deque stays in the hash but is skipped, and the general queue is
    // used only when no standing response matches.
    const QPair<QByteArray, QByteArray> key{request.method, request.path};
    auto queued = m_routeQueues.find(key);
    if (queued != m_routeQueues.end() && !queued->empty()) {
        ScriptedResponse r = queued->front();
        queued->pop_front();
        return r;
    }
    auto standing = m_standing.constFind(key);
    if (standing != m_standing.cend())
        return *standing;
    if (!m_queue.empty()) {
        ScriptedResponse r = m_queue.front();
        m_queue.pop_front();
        return r;
    }
    // For example, an unscripted GET /api/x gives {"message":"No scripted response for GET
    // /api/x"}.
    return ScriptedResponse::json(
        404, R"({"message":"No scripted response for )" + request.method + ' ' + request.path + "\"}");
}

void TestHttpServer::answer(QPointer<QTcpSocket> socket, const ScriptedResponse &response, bool closeAfter)
{
    // Busy is never cleared here, so later requests on this connection stay unparsed in the
    // buffer.
    if (response.action == ScriptedResponse::Action::NeverAnswer)
        return; // stays busy until the peer or closeAllConnections() ends it

    // The QPointer and the map check let a delayed send notice that its socket was deleted or
    // dropped meanwhile.
    auto send = [this, socket, response, closeAfter] {
        if (!socket || !m_connections.contains(socket.data()))
            return;
        if (response.action == ScriptedResponse::Action::Close) {
            m_connections.remove(socket.data());
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (response.action == ScriptedResponse::Action::Raw) {
            m_connections.remove(socket.data());
            socket->write(response.body);
            socket->disconnectFromHost();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + (response.reason.isEmpty() ? standardReason(response.status) : response.reason) + "\r\n";
        bool hasLength = false;
        for (const auto &[name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                hasLength = true;
        }
        // A length already set by the script is kept even if it is wrong; otherwise a 2-byte body
        // gets "Content-Length: 2".
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        // When only the script asks to close, the close is not announced in the headers.
        if (closeAfter && !response.closeAfter)
            out += "Connection: close\r\n";
        out += "\r\n" + response.body;
        socket->write(out);
        if (closeAfter || response.closeAfter) {
            m_connections.remove(socket.data());
            socket->disconnectFromHost();
            return;
        }
        // Once the connection is free, any request already buffered is parsed now, without waiting
        // for more bytes.
        m_connections[socket.data()].busy = false;
        processBuffer(socket.data());
    };

    // With this as the context object, a delayed send is dropped if the server is destroyed first.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, this, send);
    else
        send();
}

} // namespace TestSupport
