/*
 * Starts the ip, wg and wireguard-go tools through posix_spawnp and uses them to build, update and
 * remove the backend's WireGuard interface. runTool is the one path to a child process. It wires
 * pipes to the child's input and output, resets its signal state, writes the input, then polls the
 * output while reaping the child. mustRun wraps runTool and throws with the tool's output. The
 * constructor creates and configures the interface and deletes it again on any failure; setPeers
 * reconciles peers against what wg reports, and the destructor deletes the interface.
 */
#include "wireguard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <set>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// O_CLOEXEC keeps both ends out of spawned children except where a dup2 action puts them on
// descriptor 0, 1 or 2. closeEnd sets an end to -1, so each end is closed at most once.
struct Pipe
{
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end)
    {
        if (fd[end] >= 0)
            ::close(fd[end]);
        fd[end] = -1;
    }
};

// Used only for error messages; arguments are joined with spaces, unquoted.
std::string joined(const std::vector<std::string> &arguments)
{
    std::string text;
    for (const auto &argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

// Runs a tool and throws when it fails; its collected output (standard
// output and error) is part of the message.
std::string mustRun(const std::vector<std::string> &arguments, const std::string &input = {})
{
    std::string output;
    const int status = runTool(arguments, input, &output);
    if (status != 0) {
        // Trailing newlines are cut so the tool's text ends the exception message neatly.
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        throw std::runtime_error(
            joined(arguments) + " failed (exit status " + std::to_string(status) + ")" + (output.empty() ? "" : ": " + output));
    }
    return output;
}

} // namespace

int runTool(const std::vector<std::string> &arguments, const std::string &input, std::string *output)
{
    Pipe in;
    Pipe out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is always the pipe, so it sees end-of-file once the input is
    // written. With output requested, its standard output and standard error both go into one
    // pipe; without it, the child inherits ours.
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 2);
    }
    // argv borrows the arguments' buffers and ends with the null pointer the spawn call requires.
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // The backend blocks its stop signals and ignores SIGPIPE; the tools
    // start with neither.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, which is why strerror is
    // given spawned.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(spawned));
    // Closing our copies of the child's ends lets the child see end-of-file on its input, and lets
    // our read side see end-of-file once every writer is gone.
    in.closeEnd(0);
    out.closeEnd(1);

    // Input is a key or nothing: far below a pipe's buffer.
    std::size_t written = 0;
    while (written < input.size()) {
        // After a short write the loop goes on from the new offset; any error other than EINTR
        // drops the rest of the input, and the wait below still follows.
        const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    in.closeEnd(1);

    // Read until the tool has exited and its pipe is drained. A program that
    // puts itself in the background (wireguard-go) may keep the pipe open,
    // so the end of the tool, not the end of the pipe, ends the wait.
    int status = 0;
    bool exited = false;
    bool drained = output == nullptr;
    char buffer[4096];
    // While the tool runs, poll waits up to 50 ms for output and waitpid checks without blocking.
    // After it exits, poll with timeout 0 drains what is buffered. Without an output string,
    // drained starts true.
    while (!exited || !drained) {
        if (!drained) {
            pollfd descriptor{out.fd[0], POLLIN, 0};
            if (::poll(&descriptor, 1, exited ? 0 : 50) > 0) {
                const ssize_t n = ::read(out.fd[0], buffer, sizeof buffer);
                if (n > 0)
                    output->append(buffer, static_cast<std::size_t>(n));
                else if (!(n < 0 && errno == EINTR))
                    drained = true; // end of the pipe
                continue;
            }
            if (exited)
                drained = true; // nothing more right now, and the tool is gone
        }
        if (!exited) {
            // Once output is drained or not wanted, waitpid blocks; no reader is then needed to
            // keep the child from stalling on a full pipe.
            const pid_t done = ::waitpid(pid, &status, drained ? 0 : WNOHANG);
            if (done == pid)
                exited = true;
            else if (done < 0 && errno != EINTR)
                return -1;
        }
    }
    // A tool ended by a signal gives -1; exit(2) gives 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WireGuardEndpoint::validName(const std::string &name)
{
    // Linux interface names hold at most 15 characters; a leading "-" would be read as an option
    // by ip or wg.
    if (name.empty() || name.size() > 15 || name.front() == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '='
            || c == '+' || c == '.' || c == '-';
    });
}

WireGuardEndpoint::WireGuardEndpoint(std::string interfaceName, const std::string &privateKey, int listenPort,
    const std::vector<std::string> &addresses)
    : name_(std::move(interfaceName))
{
    if (!validName(name_))
        throw std::runtime_error("\"" + name_ + "\" cannot name a network interface");
    std::string ignored;
    // If ip link show succeeds, the name is taken. The constructor refuses instead of reusing it,
    // because the destructor would later delete that interface.
    if (runTool({"ip", "link", "show", "dev", name_}, {}, &ignored) == 0)
        throw std::runtime_error("a network interface named " + name_
            + " exists already (left by an earlier run? remove it with: ip link del " + name_ + ")");

    // The kernel's WireGuard when there is one, wireguard-go otherwise.
    if (runTool({"ip", "link", "add", "dev", name_, "type", "wireguard"}, {}, &ignored) != 0)
        mustRun({"wireguard-go", name_});
    try {
        // The key goes in through the standard input pipe, so it never appears among process
        // arguments; the newline ends it as one line.
        mustRun({"wg", "set", name_, "listen-port", std::to_string(listenPort), "private-key", "/dev/stdin"},
            privateKey + "\n");
        for (const auto &address : addresses)
            mustRun({"ip", "-4", "address", "add", address + "/32", "dev", name_});
        mustRun({"ip", "link", "set", "dev", name_, "up"});
        // Any failure in this block deletes the interface and rethrows the first exception.
        mustRun({"ip", "-4", "route", "add", "10.77.0.0/16", "dev", name_});
    } catch (...) {
        // The delete's status is ignored so the caller sees the exception that caused the cleanup.
        runTool({"ip", "link", "del", "dev", name_}, {}, &ignored);
        throw;
    }
}

WireGuardEndpoint::~WireGuardEndpoint()
{
    // Deleting the interface also ends a wireguard-go process serving it.
    std::string output;
    // Failure is only written to standard error, because a destructor must not throw.
    if (runTool({"ip", "link", "del", "dev", name_}, {}, &output) != 0)
        std::cerr << "tavrovpn-devserver: could not remove the interface " << name_ << ": " << output;
}

void WireGuardEndpoint::setPeers(const std::vector<Peer> &peers)
{
    // wg prints one public key per line; empty pieces, such as the one after the final newline,
    // are skipped.
    std::string listed = mustRun({"wg", "show", name_, "peers"});
    std::set<std::string> present;
    std::size_t start = 0;
    while (start < listed.size()) {
        std::size_t end = listed.find('\n', start);
        if (end == std::string::npos)
            end = listed.size();
        if (end > start)
            present.insert(listed.substr(start, end - start));
        start = end + 1;
    }
    std::set<std::string> wanted;
    std::vector<std::string> command{"wg", "set", name_};
    for (const Peer &peer : peers) {
        wanted.insert(peer.publicKey);
        // Every wanted peer is set again on each call, so a new address for a known key replaces
        // its allowed IPs.
        command.insert(command.end(), {"peer", peer.publicKey, "allowed-ips", peer.address + "/32"});
    }
    for (const auto &key : present) {
        if (!wanted.count(key))
            command.insert(command.end(), {"peer", key, "remove"});
    }
    // With three words the command is only "wg set NAME", meaning nothing to add or remove, so wg
    // is not run; for example, no peers wanted and none present.
    if (command.size() > 3)
        mustRun(command);
}
