#pragma once

#include <string>
#include <string_view>

// The root helper's parts that can be checked without running as root.
namespace TunnelHelper {

// The fixed places and limits.
inline constexpr const char *interfaceName = "tavrovpn";
inline constexpr const char *runFolder = "/run/tavrovpn";
inline constexpr const char *configFile = "/run/tavrovpn/tavrovpn.conf";
inline constexpr std::size_t maxConfigBytes = 64 * 1024;
inline constexpr int wgQuickSeconds = 30;
// The only search path the helper's children see.
inline constexpr const char *safePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Exit codes. pkexec itself uses 126 and 127, so the helper never does.
enum Exit : int { Ok = 0, Failed = 1, Refused = 2, NotRoot = 3 };

// What a configuration asks wg-quick for beyond the WireGuard tools.
struct Needs
{
    bool resolvconf = false; // a DNS line in [Interface]
    bool firewall = false;   // a default route in AllowedIPs (nft or iptables-restore)
};
Needs needsOf(std::string_view config);

// wg-quick's standard error without its trace of commands ("[#] …"), the
// user-space fallback notice and the box around it, and blank lines: what is
// left says why it failed.
std::string readableErrors(std::string_view standardError);

// The whole helper: arguments, then the operation. Reads standard input for
// "up". Gives the exit code.
int run(int argc, char **argv);

} // namespace TunnelHelper
