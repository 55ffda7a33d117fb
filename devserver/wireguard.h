#pragma once

#include <string>
#include <vector>

// The backend's own WireGuard endpoint: one interface that answers for every
// server, with the tunnel address 10.77.<server id>.1 of each and one peer
// (allowed IPs: its /32) for every configuration handed out. The interface
// is a kernel one when the kernel has WireGuard, a wireguard-go one
// otherwise, and is taken down again when this object dies.
//
// The tools (ip, wg, wireguard-go) are run without a shell; the private key
// reaches wg through a pipe on its standard input, never on a command line.
class WireGuardEndpoint
{
public:
    struct Peer
    {
        std::string publicKey;
        std::string address; // "10.77.1.2"
        bool operator==(const Peer &) const = default;
    };

    // Creates the interface, gives it the key, the listen port and the
    // addresses (each a /32; one route 10.77.0.0/16 through the interface,
    // so the narrower routes of a client on the same machine win), and
    // brings it up. Throws std::runtime_error, leaving nothing behind.
    WireGuardEndpoint(std::string interfaceName, const std::string &privateKey, int listenPort,
        const std::vector<std::string> &addresses);
    ~WireGuardEndpoint();
    WireGuardEndpoint(const WireGuardEndpoint &) = delete;
    WireGuardEndpoint &operator=(const WireGuardEndpoint &) = delete;

    // Makes the interface's peers exactly these: adds the missing ones
    // (wg set ... peer KEY allowed-ips ADDRESS/32) and removes the others.
    // Throws std::runtime_error when wg fails.
    void setPeers(const std::vector<Peer> &peers);

    const std::string &interfaceName() const { return name_; }

    // A name ip and wg accept: 1 to 15 characters of letters, digits and
    // "_=+.-", not starting with "-".
    static bool validName(const std::string &name);

private:
    std::string name_;
};

// Runs a program (looked up in PATH) without a shell, feeding it input on
// standard input and collecting its standard output; its standard error
// goes to ours. Returns the exit status (-1 when it did not exit normally).
int runTool(const std::vector<std::string> &arguments, const std::string &input = {}, std::string *output = nullptr);
