#include "routes.h"

#include "backend.h"

#include <httplib.h>

#include <iostream>
#include <mutex>

void say(const std::string &line)
{
    // Request paths and addresses come from clients: control characters are
    // masked so they cannot drive the terminal.
    std::string clean = line;
    for (char &c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << clean << std::endl;
}

namespace {

void send(httplib::Response &response, int status, const Json &body)
{
    response.status = status;
    response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

using Action = std::function<Json(const httplib::Request &, const std::string &body)>;

void run(const Action &action, int status, const httplib::Request &request, const std::string &body,
    httplib::Response &response)
{
    try {
        send(response, status, action(request, body));
    } catch (const ApiError &error) {
        send(response, error.status, error.body);
    }
}

// A request without a body: its result is the 2xx body, an ApiError the
// error answer.
httplib::Server::Handler answer(int status, Action action)
{
    return [status, action = std::move(action)](const httplib::Request &request, httplib::Response &response) {
        run(action, status, request, {}, response);
    };
}

// The same for a request that may carry a body. The body is read only when
// the request announces one: a POST with neither Content-Length nor
// Transfer-Encoding has an empty body, and waiting for more would stall.
httplib::Server::HandlerWithContentReader answerWithBody(int status, Action action)
{
    return [status, action = std::move(action)](
               const httplib::Request &request, httplib::Response &response, const httplib::ContentReader &reader) {
        std::string body;
        if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
            const auto append = [&body](const char *data, std::size_t size) {
                body.append(data, size);
                return true;
            };
            // Form uploads are not part of the protocol: drained and ignored.
            const bool read = request.is_multipart_form_data()
                ? reader([](const httplib::MultipartFormData &) { return true; },
                    [](const char *, std::size_t) { return true; })
                : reader(append);
            if (!read)
                return; // the status (400, 413) is set; the error handler writes the body
        }
        run(action, status, request, body, response);
    };
}

std::int64_t serverId(const httplib::Request &request)
{
    try {
        return std::stoll(request.matches[1].str());
    } catch (const std::exception &) {
        throw ApiError::message(404, "Server not found.");
    }
}

} // namespace

void installRoutes(httplib::Server &server, Backend &backend, bool logRequests)
{
    using Request = httplib::Request;
    auto auth = [&backend](
                    const Request &request) { return backend.authenticate(request.get_header_value("Authorization")); };
    // Stands in for the e-mail a real backend would send.
    auto announce = [](const std::string &email, const std::string &code) {
        if (code.empty())
            say("Password reset requested for " + email + ": no such account, no code sent");
        else
            say("Password reset code for " + email + ": " + code);
    };

    server.Post("/api/login", answerWithBody(200, [&backend](const Request &, const std::string &body) {
        return backend.login(parseBody(body));
    }));
    server.Post("/api/register", answerWithBody(201, [&backend](const Request &, const std::string &body) {
        return backend.registerCustomer(parseBody(body));
    }));
    server.Get("/api/me",
        answer(200, [&backend, auth](const Request &r, const std::string &) { return backend.me(auth(r)); }));
    server.Get("/api/servers", answer(200, [&backend, auth](const Request &r, const std::string &) {
        auth(r);
        return backend.servers();
    }));
    server.Post(
        R"(/api/servers/(\d+)/peer)", answerWithBody(200, [&backend, auth](const Request &r, const std::string &) {
            return backend.createPeer(auth(r), serverId(r));
        }));
    server.Delete(R"(/api/servers/(\d+)/peer)", answer(200, [&backend, auth](const Request &r, const std::string &) {
        return backend.revokePeer(auth(r), serverId(r));
    }));
    server.Post(
        "/api/vouchers/redeem", answerWithBody(200, [&backend, auth](const Request &r, const std::string &body) {
            return backend.redeemVoucher(auth(r), parseBody(body));
        }));
    server.Post(
        "/api/password/forgot", answerWithBody(200, [&backend, announce](const Request &, const std::string &body) {
            return backend.forgotPassword(parseBody(body), announce);
        }));
    server.Post("/api/password/reset", answerWithBody(200, [&backend](const Request &, const std::string &body) {
        return backend.resetPassword(parseBody(body));
    }));
    server.Post("/api/logout", answerWithBody(200, [&backend, auth](const Request &r, const std::string &) {
        return backend.logout(auth(r));
    }));

    // Anything else: a JSON error like the rest (unknown paths, bad requests).
    server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (!response.body.empty())
            return;
        send(response, response.status,
            Json{{"message", response.status == 404 ? "Not Found." : "The request could not be handled."}});
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            say(std::string("Internal error: ") + e.what());
        } catch (...) {
            say("Internal error");
        }
        send(response, 500, Json{{"message", "Server Error"}});
    });
    if (logRequests) {
        // Method, path and status only: never headers or bodies (tokens,
        // passwords).
        server.set_logger([](const httplib::Request &request, const httplib::Response &response) {
            say(request.method + " " + request.path + " " + std::to_string(response.status));
        });
    }
}
