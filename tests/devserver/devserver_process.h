#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace httplib {
class Client;
}

using Json = nlohmann::ordered_json;

// One reply of the development backend.
struct Reply
{
    int status = 0;
    std::string contentType;
    Json body;
};

// The real tavrovpn-devserver program, started on a free loopback port.
class DevServerProcess
{
public:
    explicit DevServerProcess(const QStringList &arguments);
    ~DevServerProcess();

    // Waits for the "Listening on" line; false (with a QTest warning) when
    // the program did not get there.
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // Everything the program printed so far.
    QString output();
    // Waits (generously) until a line matching pattern appears after the
    // text seen so far and returns its first capture.
    QString waitForLine(const QRegularExpression &pattern);
    // Stops it the way a terminal does (SIGINT) and waits for it to end.
    bool stop();

    Reply call(
        const std::string &method, const std::string &path, const Json &body = nullptr, const std::string &token = {});
    // The same with a raw body text.
    Reply callRaw(
        const std::string &method, const std::string &path, const std::string &body, const std::string &token = {});

private:
    QProcess process_;
    QString seen_;
    qsizetype searchFrom_ = 0;
    int port_ = 0;
};
