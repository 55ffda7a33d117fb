#pragma once

#include <functional>
#include <string>

namespace httplib {
class Server;
}
class Backend;

// Prints one line on standard output and flushes it; safe from any thread.
void say(const std::string &line);

// Registers the backend's endpoints under /api, the JSON error answers and
// the one-line request log.
void installRoutes(httplib::Server &server, Backend &backend, bool logRequests);
