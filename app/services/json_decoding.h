#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Turning a reply body into JSON: the charset from the Content-Type header,
// then strict decoding and parsing. Failures are DecodingFailure.
namespace JsonDecoding {

enum class Charset { Utf8, Latin1, Ascii };

// The charset a body with this Content-Type value is read in: the "charset"
// parameter when it names UTF-8, ISO-8859-1 or US-ASCII by any registered
// name or alias (case-insensitive); UTF-8 for application/json without a
// charset parameter; ISO-8859-1 in every other case (no header included).
Charset charsetOf(const QByteArray *contentType);

// The body as text in that charset; DecodingFailure for bytes not valid in it.
QString decodeText(const QByteArray &body, Charset charset);

// The text parsed as JSON; DecodingFailure when it is not JSON, is nested
// deeper than maxDepth arrays and objects, or has an object with more than
// maxMembers members (the parser keeps members in order and finds each new
// key by a linear search, so one huge object would take minutes; no reply of
// the backend comes near the limit).
nlohmann::ordered_json parseJson(const QString &text);

inline constexpr int maxDepth = 512;
inline constexpr int maxMembers = 1000;

} // namespace JsonDecoding
