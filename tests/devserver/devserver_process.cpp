/*
 * Runs the dev server program as a child process for tests, learns its port from the server's own
 * output and sends HTTP requests to it. The constructor asks for port 0 and blocks in waitForLine
 * until the listening line appears. output() appends new stdout to seen_, and waitForLine searches
 * only after searchFrom_, so each matched line is consumed once. stop() asks for a clean exit with
 * SIGINT, and the destructor kills whatever is still running.
 */
#include "devserver_process.h"

#include <QDeadlineTimer>
#include <QTest>

#include <httplib.h>

#include <csignal>
#include <sys/prctl.h>

namespace {
// Generous: the machine running the tests may be busy.
constexpr int waitMs = 60000;
} // namespace

DevServerProcess::DevServerProcess(const QStringList &arguments)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Ends with the test even when the test crashes.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(QStringLiteral(DEVSERVER_PROGRAM), arguments + QStringList{"--port", "0"});
    // The pattern's first capture is the port; on timeout or early exit waitForLine returns an
    // empty string, which toInt turns into 0.
    const QString port = waitForLine(QRegularExpression(R"(^Listening on http://127\.0\.0\.1:(\d+)/api$)"));
    port_ = port.toInt();
}

DevServerProcess::~DevServerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(waitMs);
    }
}

QString DevServerProcess::output()
{
    seen_ += QString::fromUtf8(process_.readAllStandardOutput());
    return seen_;
}

QString DevServerProcess::waitForLine(const QRegularExpression &pattern)
{
    // Multiline makes ^ and $ match at each line of the accumulated output, not only at its ends.
    QRegularExpression multiLine(pattern.pattern(), QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(waitMs);
    while (true) {
        output();
        const auto match = multiLine.match(seen_, searchFrom_);
        // Only whole lines count: the match must be followed by a newline.
        if (match.hasMatch() && seen_.indexOf(u'\n', match.capturedEnd()) == match.capturedEnd()) {
            // Later waits start after this line, so the same line never matches twice.
            searchFrom_ = match.capturedEnd();
            return match.captured(1);
        }
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
            qWarning("tavrovpn-devserver did not print a line matching %s; output so far:\n%s",
                qPrintable(pattern.pattern()), qPrintable(seen_));
            return {};
        }
        // Waits at most 100 ms so the deadline and process state are rechecked often.
        process_.waitForReadyRead(100);
    }
}

bool DevServerProcess::stop()
{
    ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
    // Success needs a normal exit with code 0 within the wait; a crash or timeout counts as
    // failure.
    return process_.waitForFinished(waitMs) && process_.exitStatus() == QProcess::NormalExit
        && process_.exitCode() == 0;
}

Reply DevServerProcess::call(
    const std::string &method, const std::string &path, const Json &body, const std::string &token)
{
    // A null body is sent as an empty string rather than as JSON null.
    return callRaw(method, path, body.is_null() ? std::string() : body.dump(), token);
}

Reply DevServerProcess::callRaw(
    const std::string &method, const std::string &path, const std::string &body, const std::string &token)
{
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(waitMs / 1000, 0);
    httplib::Headers headers{{"Accept", "application/json"}};
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    const std::string url = "/api" + path;
    // Any method other than GET or DELETE is sent as a POST carrying the body.
    httplib::Result result = method == "GET" ? client.Get(url, headers)
        : method == "DELETE"                 ? client.Delete(url, headers)
                                             : client.Post(url, headers, body, "application/json");
    Reply reply;
    // On a transport failure the reply keeps its default fields.
    if (!result) {
        qWarning("%s %s failed: %s", method.c_str(), url.c_str(), httplib::to_string(result.error()).c_str());
        return reply;
    }
    reply.status = result->status;
    reply.contentType = result->get_header_value("Content-Type");
    // The false argument turns off exceptions, so a body that isn't JSON does not throw here.
    reply.body = Json::parse(result->body, nullptr, false);
    return reply;
}
