// tavrovpn-devserver: a local backend for developing and testing the app.
// It speaks the app's backend protocol on a loopback address, keeps its data
// in SQLite and prints the demo sign-in details, the vouchers and password
// reset codes on standard output. Not for production use.
#include "backend.h"
#include "crypto.h"
#include "routes.h"
#include "wireguard.h"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Printed to standard output for --help, and to standard error after every usage error.
const char *const usage = R"(Usage: tavrovpn-devserver [options]

A local development backend for TavroVPN. Not for production use.

Options:
  --host ADDRESS          address to listen on (default 127.0.0.1)
  --port PORT             port to listen on (default 8787; 0 picks a free one)
  --db PATH               SQLite database file (default
                          $XDG_DATA_HOME/tavrovpn-devserver/devserver.sqlite3,
                          $XDG_DATA_HOME defaulting to ~/.local/share)
  --in-memory             keep everything in memory; nothing is written
  --demo-password TEXT    password for the demo account (default: a new
                          random one on every start)
  --reset-code-ttl SECS   lifetime of password reset codes (default 900)
  --quiet                 do not print a line for every request

A real WireGuard endpoint (needs root):
  --wg-interface NAME     bring up a WireGuard interface of this name (the
                          kernel's, or wireguard-go's where the kernel has
                          none) with a key kept in the database, the tunnel
                          address 10.77.<server id>.1 of every server and a
                          route to 10.77.0.0/16; every configuration handed
                          out becomes a peer (its /32), removed again when it
                          is revoked or its device signs out. The peers of the
                          database are restored on start. The interface is
                          removed when the backend stops.
  --wg-port PORT          its UDP listen port (default 51820)
  --endpoint HOST:PORT    the Endpoint the configurations name (default
                          127.0.0.1 and the listen port)
  --full-tunnel           configurations send everything through the tunnel
                          (AllowedIPs = 0.0.0.0/0, ::/0) instead of the
                          server's 10.77.<id>.0/24
  --help                  show this text
)";

// Command-line settings with the defaults the usage text promises. parse fills them in, and main
// copies the relevant ones into Backend::Settings.
struct Options
{
    std::string host = "127.0.0.1";
    int port = 8787;
    // Unset means defaultDatabase() is used. It cannot be combined with inMemory.
    std::optional<std::string> database;
    bool inMemory = false;
    // When given, it has at least 6 characters, and it is handed unchanged to Backend::seed.
    std::optional<std::string> demoPassword;
    // Seconds. parse accepts 0 to 604800, which is seven days.
    std::int64_t resetCodeSeconds = 15 * 60;
    bool logRequests = true;
    std::optional<std::string> wgInterface;
    int wgPort = 51820;
    std::optional<std::string> endpoint;
    bool fullTunnel = false;
};

// host:port, the host a name, an IPv4 address or a bracketed IPv6 one. The
// text goes into configurations, so nothing but these characters.
bool validEndpoint(const std::string &text)
{
    // rfind takes the last colon, so a bracketed IPv6 host such as [::1]:51820 splits at the port.
    // A missing colon, an empty host, an empty port or more than 255 characters is rejected.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 255)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == ':' || c == '[' || c == ']';
        // Everything after the colon must be a digit, so "host:80x" fails here.
        if (!ok || (i > colon && !(c >= '0' && c <= '9')))
            return false;
    }
    // The port text is non-empty and all digits. Cutting it to six digits keeps stol from
    // overflowing, so "9999999" becomes 999999 and is then rejected by the range check.
    const long port = std::stol(text.substr(colon + 1).substr(0, 6));
    return port >= 1 && port <= 65535;
}

// Exit status 2 separates usage errors from runtime failures, which return 1.
[[noreturn]] void usageError(const std::string &message)
{
    std::cerr << "tavrovpn-devserver: " << message << "\n\n" << usage;
    std::exit(2);
}

// stoll throws on text that is not a number or does not fit, and the throw falls through to the
// usage error. used == text.size() rejects trailing text such as "80x", and the range check turns
// "--port 70000" into an error.
std::int64_t number(const std::string &option, const std::string &text, std::int64_t low, std::int64_t high)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception &) {
    }
    usageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the outer loop does not read the value as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        // Exits at once, so options after --help are never checked.
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            std::exit(0);
        } else if (arg == "--host")
            options.host = value();
        else if (arg == "--port")
            options.port = static_cast<int>(number(arg, value(), 0, 65535));
        else if (arg == "--db")
            options.database = value();
        else if (arg == "--in-memory")
            options.inMemory = true;
        else if (arg == "--demo-password") {
            options.demoPassword = value();
            if (options.demoPassword->size() < 6)
                usageError("--demo-password needs at least 6 characters");
        } else if (arg == "--reset-code-ttl")
            options.resetCodeSeconds = number(arg, value(), 0, 7 * 24 * 3600);
        else if (arg == "--quiet")
            options.logRequests = false;
        else if (arg == "--wg-interface") {
            options.wgInterface = value();
            if (!WireGuardEndpoint::validName(*options.wgInterface))
                usageError("--wg-interface needs 1 to 15 letters, digits or _=+.- (not starting with -)");
        } else if (arg == "--wg-port")
            options.wgPort = static_cast<int>(number(arg, value(), 1, 65535));
        else if (arg == "--endpoint") {
            options.endpoint = value();
            if (!validEndpoint(*options.endpoint))
                usageError("--endpoint needs HOST:PORT");
        } else if (arg == "--full-tunnel")
            options.fullTunnel = true;
        else
            usageError("unknown option " + arg);
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (options.inMemory && options.database)
        usageError("--db and --in-memory exclude each other");
    return options;
}

// XDG_DATA_HOME wins when set and non-empty; otherwise HOME/.local/share is used. The folder is
// created, along with any missing parents, under the umask main has already set.
std::string defaultDatabase()
{
    std::filesystem::path data;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        data = std::filesystem::path(home) / ".local" / "share";
    else
        throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set; use --db or --in-memory");
    const auto folder = data / "tavrovpn-devserver";
    std::filesystem::create_directories(folder);
    return (folder / "devserver.sqlite3").string();
}

// An IPv6 literal contains colons, so it is bracketed for the URL: "::1" becomes "[::1]".
std::string urlHost(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

int main(int argc, char **argv)
{
    // Bad options end the process here, before anything is opened.
    const Options options = parse(argc, argv);
    // The database holds password hashes and voucher codes: owner only.
    umask(077);
    // Writing to a socket the client has closed would otherwise kill the process. With SIGPIPE
    // ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Stop cleanly on Ctrl+C and on termination: the signals are taken by a
    // thread of their own, which stops the server so main can close the
    // database. Blocked before any other thread starts, so all inherit it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        crypto::initCrypto();
        Backend::Settings settings;
        // ":memory:" selects SQLite's private in-memory database.
        settings.databasePath = options.inMemory ? ":memory:" : options.database.value_or(defaultDatabase());
        settings.resetCodeSeconds = options.resetCodeSeconds;
        settings.fullTunnel = options.fullTunnel;
        // An explicit --endpoint takes precedence. Otherwise a WireGuard interface implies the
        // loopback address and its UDP port.
        if (options.endpoint)
            settings.endpoint = *options.endpoint;
        else if (options.wgInterface)
            settings.endpoint = "127.0.0.1:" + std::to_string(options.wgPort);
        if (options.wgInterface)
            settings.keepaliveSeconds = 25;
        Backend backend(settings);
        // Seeding happens before anything is printed, because the demo account, password and
        // vouchers shown below come from its result.
        const Backend::DemoData demo = backend.seed(options.demoPassword);

        // Declared after the backend, so it goes first: the interface is
        // removed on every way out of this block, a stop signal included.
        std::unique_ptr<WireGuardEndpoint> endpoint;
        if (options.wgInterface) {
            if (geteuid() != 0)
                throw std::runtime_error("--wg-interface needs root, to create a network interface");
            // Uses the key stored in the database and every server's tunnel address, so peers and
            // addresses survive restarts.
            endpoint = std::make_unique<WireGuardEndpoint>(
                *options.wgInterface, backend.endpointKey(), options.wgPort, backend.tunnelAddresses());
            // Each peer list the backend reports is applied to the interface. The lambda holds
            // endpoint by reference, and the endpoint is alive for as long as the server runs.
            backend.setPeerListener([&endpoint](const std::vector<Backend::Peer> &peers) { endpoint->setPeers(peers); });
        }

        httplib::Server server;
        // Request bodies over 64 KiB are refused by httplib before any route sees them.
        server.set_payload_max_length(64 * 1024);
        installRoutes(server, backend, options.logRequests);
        // With port 0, bind_to_any_port returns the port the system picked, or -1. Otherwise
        // bind_to_port's bool is mapped to the requested port or -1.
        const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                           : (server.bind_to_port(options.host, options.port) ? options.port : -1);
        if (port < 0) {
            std::cerr << "tavrovpn-devserver: cannot listen on " << options.host << " port " << options.port << "\n";
            return 1;
        }

        // The signals stay blocked in every thread, so only sigwait receives them. server.stop
        // makes listen_after_bind return, and main then leaves the block and runs the destructors.
        // stopSignals is captured by value because the thread is detached.
        std::thread([&server, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        }).detach();

        // say masks control characters and serialises lines with the request logger.
        say("TavroVPN development backend: for local development only, not for production use.");
        say("Database: " + (options.inMemory ? std::string("in memory (nothing is kept)") : settings.databasePath));
        say("Demo account (development only):");
        say("  Email:    " + demo.email);
        say("  Phone:    " + demo.phone);
        say("  Password: " + demo.password);
        say("Unused vouchers:");
        for (const auto &voucher : demo.vouchers)
            say("  Voucher " + voucher.code + "  (" + voucher.packageName + ", " + std::to_string(voucher.days)
                + " days)");
        say("Password reset codes are printed here instead of being e-mailed.");
        // Only these three host spellings count as loopback; any other host triggers the warning.
        if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost")
            say("Warning: " + options.host
                + " may be reachable from other machines, and anyone who reaches it can use the demo account.");
        if (endpoint) {
            std::string addresses;
            for (const auto &address : backend.tunnelAddresses())
                addresses += (addresses.empty() ? "" : ", ") + address;
            say("WireGuard endpoint: interface " + endpoint->interfaceName() + ", UDP port "
                + std::to_string(options.wgPort) + ", tunnel addresses " + addresses);
        }
        // Printed only when one of these options changes what the configurations contain.
        if (options.wgInterface || options.endpoint || options.fullTunnel)
            say(std::string("Configurations name Endpoint = ") + settings.endpoint + ", AllowedIPs = "
                + (options.fullTunnel ? "0.0.0.0/0, ::/0" : "10.77.<server id>.0/24"));
        say("Listening on http://" + urlHost(options.host) + ":" + std::to_string(port) + "/api");
        // Blocks until the stop thread calls server.stop. A false result means listening failed.
        if (!server.listen_after_bind()) {
            std::cerr << "tavrovpn-devserver: the server stopped with an error\n";
            return 1;
        }
        say("Stopped.");
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "tavrovpn-devserver: " << e.what() << "\n";
        return 1;
    }
}
