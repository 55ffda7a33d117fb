#pragma once

#include "services/api_client.h"
#include "services/tunnel_scripts.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The entry functions of the fuzz targets, shared with the seed replay test.
// Each one runs an input through the code under test and checks what came
// out; it returns nothing when all is well and otherwise what went wrong.
// Crashes, hangs and sanitizer reports are caught by the tools around them.
namespace FuzzChecks {

// A backend reply written like an HTTP response:
//   status line (decimal, may be negative or absurd)\n
//   Header-Name: value\n   (any number of header lines)
//   \n
//   body bytes
// Runs ApiClient::decode over it and then reads every record type from the
// result. Only DecodingFailure, ShapeFailure and ApiException may come out of
// decode, ApiException only for a status outside 200–299, and only
// ShapeFailure out of the record readers.
std::optional<std::string> decodeReply(const std::uint8_t *data, std::size_t size);

struct Reply
{
    int status = 0;
    HeaderList headers;
    QByteArray body;
};
Reply parseReply(const QByteArray &input);

// A WireGuard configuration (the bytes as UTF-8): whenever wg-quick would read
// a PreUp, PostUp, PreDown or PostDown line from the file the app writes,
// containsHookCommands must say so.
std::optional<std::string> hookScan(const std::uint8_t *data, std::size_t size);

// True when wg-quick, reading these file bytes, finds a hook line: it reads
// the file line by line with bash `read -r`, cuts comments at "#", takes the
// key before the first "=", trims [[:space:]] (in the C and in UTF-8 locales)
// and compares without letter case.
bool wgQuickSeesHook(const QByteArray &fileBytes);

// A home folder path: the first byte chooses how the rest is read (bit 0:
// UTF-8, or raw UTF-16 code units, which may be broken) and which tool
// folder is used (bit 1). Builds both privileged statements for the
// configuration file under that home and checks them: refused only when the
// path cannot be written safely; otherwise a strictly valid AppleScript
// literal holding exactly the script, and a script whose words and commands
// are exactly those of the script for an ordinary home, with the
// configuration path as one fully quoted word, read by head alone; wg-quick
// runs on root's copy only.
std::optional<std::string> privilegedStatement(const std::uint8_t *data, std::size_t size);

QString homeFromInput(const QByteArray &input, TunnelScripts::Paths *paths);
QString confFileFor(const QString &home);

// The digest that the checks put into connect scripts for an input: the
// SHA-256 and length of the input bytes.
TunnelScripts::ConfigDigest digestFor(const QByteArray &input);

// Checks one statement for the given configuration file and operation (and,
// for a connect, the digest it was built with).
std::optional<QString> checkStatement(const QString &statement, const TunnelScripts::Paths &paths,
    TunnelScripts::Operation operation, const TunnelScripts::ConfigDigest &digest);

} // namespace FuzzChecks
