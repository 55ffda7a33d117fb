#include "tunnel_helper.h"

#include "services/tunnel_scripts.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TunnelHelper {

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

void say(const std::string &message) { std::fprintf(stderr, "%s\n", message.c_str()); }

bool isExecutableFile(const std::string &path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program in the helper's own search path, or nothing.
std::optional<std::string> findTool(std::string_view name)
{
    std::string_view dirs = safePath;
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + '/' + std::string(name);
        if (isExecutableFile(candidate))
            return candidate;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> findWgQuick()
{
    for (const char *candidate : {"/usr/bin/wg-quick", "/usr/local/bin/wg-quick"}) {
        if (isExecutableFile(candidate))
            return std::string(candidate);
    }
    return std::nullopt;
}

bool interfaceExists() { return ::if_nametoindex(interfaceName) != 0; }

struct RunResult
{
    bool finished = false; // false: killed at the time limit
    int exitCode = -1;
    std::string output; // standard output and standard error, interleaved
};

// Runs the program (an absolute path) with arguments, standard input from
// /dev/null and the output collected, for at most the given time; on time-out
// its whole process group is killed. The output goes to an anonymous memory
// file rather than a pipe: wireguard-go stays behind as a daemon holding it
// open, which would keep a pipe from ever ending.
RunResult runBounded(const std::vector<std::string> &command, std::chrono::seconds limit)
{
    RunResult result;
    const int output = ::memfd_create("tavrovpn-tunnel-output", MFD_CLOEXEC);
    if (output < 0) {
        result.output = std::string("Could not collect the output of ") + command.front() + ": " + std::strerror(errno);
        return result;
    }
    std::vector<char *> argv;
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(output);
        result.output = std::string("Could not start ") + command.front() + ": " + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        ::setsid();
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
            ::_exit(Failed);
        ::execv(argv[0], argv.data());
        ::dprintf(2, "Could not start %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(Failed);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            result.finished = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result.finished)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(output, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || result.output.size() > 64 * 1024)
            break;
        result.output.append(buffer, std::size_t(n));
        offset += n;
    }
    ::close(output);
    return result;
}

std::vector<std::string> wgQuick(const std::string &path, const char *operation)
{
    return {path, operation, configFile};
}

bool configFileExists()
{
    struct stat info
    {
    };
    return ::lstat(configFile, &info) == 0;
}

// Deletes the interface when it is still there after wg-quick.
void deleteInterface()
{
    if (!interfaceExists())
        return;
    if (const auto ip = findTool("ip"))
        runBounded({*ip, "link", "del", interfaceName}, std::chrono::seconds(wgQuickSeconds));
}

// Takes the tunnel down with wg-quick on the root-owned file when both are
// there, then deletes whatever is left of the interface. Gives wg-quick's
// readable errors.
std::string takeDown(const std::string &wgQuickPath)
{
    std::string errors;
    if (interfaceExists() && configFileExists()) {
        const RunResult down = runBounded(wgQuick(wgQuickPath, "down"), std::chrono::seconds(wgQuickSeconds));
        if (!down.finished)
            errors = "wg-quick down did not finish within " + std::to_string(wgQuickSeconds) + " seconds.";
        else if (down.exitCode != 0)
            errors = readableErrors(down.output);
    }
    deleteInterface();
    return errors;
}

// The folder /run/tavrovpn, root's alone. Something else in its place (a link,
// another owner) is refused rather than used.
bool makeRunFolder()
{
    if (::mkdir(runFolder, S_IRWXU) != 0 && errno != EEXIST) {
        say(std::string("Could not create ") + runFolder + ": " + std::strerror(errno));
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(runFolder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) {
        say(std::string(runFolder) + " is not a folder owned by root; it was left as it is.");
        return false;
    }
    if (::chmod(runFolder, S_IRWXU) != 0) {
        say(std::string("Could not make ") + runFolder + " private: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool writeConfig(const std::string &config)
{
    const int fd = ::open(configFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        say(std::string("Could not write ") + configFile + ": " + std::strerror(errno));
        return false;
    }
    bool ok = ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::ftruncate(fd, 0) == 0;
    std::size_t written = 0;
    while (ok && written < config.size()) {
        const ssize_t n = ::write(fd, config.data() + written, config.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += std::size_t(n);
    }
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        say(std::string("Could not write ") + configFile + ": " + std::strerror(ok ? errno : error));
        ::unlink(configFile);
        return false;
    }
    return true;
}

// At most maxConfigBytes + 1 bytes of standard input, so that a longer one is
// seen without reading all of it.
std::optional<std::string> readStandardInput()
{
    std::string text;
    char buffer[4096];
    while (text.size() <= maxConfigBytes) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

int up()
{
    const std::optional<std::string> config = readStandardInput();
    if (!config) {
        say("Could not read the VPN configuration from standard input.");
        return Refused;
    }
    if (config->size() > maxConfigBytes) {
        say("The VPN configuration is larger than 64 KiB.");
        return Refused;
    }
    if (trimmed(*config).empty()) {
        say("The VPN configuration is empty.");
        return Refused;
    }
    // wg-quick would run these lines as root with eval. The bytes are read as
    // UTF-8 the way the app reads them; a broken sequence cannot hide a key,
    // as the replacement character is not a blank.
    if (TunnelScripts::containsHookCommands(QString::fromUtf8(config->data(), qsizetype(config->size())))) {
        say(TunnelScripts::hookCommandsMessage().toStdString());
        return Refused;
    }

    const std::optional<std::string> wgQuickPath = findWgQuick();
    if (!wgQuickPath) {
        say("WireGuard tools aren't installed. Install them with: sudo apt install wireguard-tools, then try "
            "connecting again.");
        return Failed;
    }
    const Needs needs = needsOf(*config);
    if (needs.resolvconf && !findTool("resolvconf")) {
        say("This VPN configuration sets DNS servers, which needs resolvconf. Install it with: sudo apt install "
            "openresolv (or use systemd-resolved), then try connecting again.");
        return Failed;
    }
    if (needs.firewall && !findTool("nft") && !findTool("iptables-restore")) {
        say("This VPN configuration sends all traffic through the tunnel, which needs nft. Install it with: sudo apt "
            "install nftables, then try connecting again.");
        return Failed;
    }

    // A tunnel from before (an earlier connect, or one the app lost track of)
    // goes first, on the file it was brought up with.
    if (interfaceExists()) {
        const std::string errors = takeDown(*wgQuickPath);
        if (interfaceExists()) {
            say("The VPN tunnel that was already running could not be stopped. " + errors);
            return Failed;
        }
    }

    if (!makeRunFolder() || !writeConfig(*config))
        return Failed;

    const RunResult result = runBounded(wgQuick(*wgQuickPath, "up"), std::chrono::seconds(wgQuickSeconds));
    if (result.finished && result.exitCode == 0 && interfaceExists())
        return Ok;

    // Nothing half brought up stays behind: not the interface, its routes
    // and rules, nor the file with the key.
    takeDown(*wgQuickPath);
    ::unlink(configFile);
    if (!result.finished)
        say("wg-quick up did not finish within " + std::to_string(wgQuickSeconds) + " seconds.");
    else if (const std::string errors = readableErrors(result.output); !errors.empty())
        say(errors);
    else
        say("wg-quick up ended with exit code " + std::to_string(result.exitCode) + ".");
    return Failed;
}

int down()
{
    std::string errors;
    if (interfaceExists()) {
        const std::optional<std::string> wgQuickPath = findWgQuick();
        if (wgQuickPath)
            errors = takeDown(*wgQuickPath);
        else
            deleteInterface();
    }
    // The file holds the private key and is of no use once the tunnel is down.
    ::unlink(configFile);
    if (interfaceExists()) {
        say(errors.empty() ? std::string("The interface tavrovpn is still there.") : errors);
        return Failed;
    }
    return Ok;
}

// The helper's children see a fixed, minimal environment, whoever started
// it: pkexec already clears it, a direct run as root may not. Descriptors
// beyond the standard three are not handed on.
void sanitiseProcess()
{
    ::clearenv();
    ::setenv("PATH", safePath, 1);
    ::setenv("LC_ALL", "C", 1);
    ::umask(077);
    if (::chdir("/") != 0) { }
    ::close_range(3, ~0U, 0);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

Needs needsOf(std::string_view config)
{
    Needs needs;
    std::string section;
    bool tableOff = false;
    bool defaultRoute = false;
    while (!config.empty()) {
        std::size_t end = config.find_first_of("\n\r");
        std::string_view line = config.substr(0, end);
        config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            section = lowered(line);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string key;
        for (char c : line.substr(0, equals)) {
            if (!std::isspace(static_cast<unsigned char>(c)))
                key += char(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::string value = lowered(trimmed(line.substr(equals + 1)));
        if (section == "[interface]" && key == "dns" && !value.empty())
            needs.resolvconf = true;
        if (section == "[interface]" && key == "table" && value == "off")
            tableOff = true;
        if (section == "[peer]" && key == "allowedips") {
            std::string_view list = value;
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                const std::string_view entry = trimmed(list.substr(0, comma));
                if (entry.size() >= 2 && entry.substr(entry.size() - 2) == "/0")
                    defaultRoute = true;
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        }
    }
    needs.firewall = defaultRoute && !tableOff;
    return needs;
}

std::string readableErrors(std::string_view standardError)
{
    std::vector<std::string_view> lines;
    while (!standardError.empty()) {
        const std::size_t end = standardError.find('\n');
        lines.push_back(standardError.substr(0, end));
        standardError = end == std::string_view::npos ? std::string_view() : standardError.substr(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        const bool fallbackNotice = line.starts_with("[!] Missing WireGuard kernel module");
        const bool fallbackCause = line == "Error: Unknown device type." && i + 1 < lines.size()
                                   && trimmed(lines[i + 1]).starts_with("[!] Missing WireGuard kernel module");
        // The box wireguard-go draws around its notice (U+2500 to U+257F).
        const bool boxLine = line.starts_with("\xe2\x94") || line.starts_with("\xe2\x95");
        if (line.empty() || line.starts_with("[#] ") || fallbackNotice || fallbackCause || boxLine)
            continue;
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

int run(int argc, char **argv)
{
    sanitiseProcess();
    const std::string operation = argc == 2 ? argv[1] : "";
    if (operation != "up" && operation != "down") {
        say("Usage: tavrovpn-tunnel up|down (up reads the WireGuard configuration from standard input).");
        return Refused;
    }
    if (::getuid() != 0 || ::geteuid() != 0) {
        say("tavrovpn-tunnel must run as root (through pkexec).");
        return NotRoot;
    }
    return operation == "up" ? up() : down();
}

} // namespace TunnelHelper
