/*
 * Decides a reply body's charset from its Content-Type, decodes the bytes strictly in that
 * charset, and parses the text as JSON. charsetOf uses parseMediaType to split the header into a
 * lower-cased media type and the first charset parameter, then matches that name against fixed
 * alias lists. decodeText rejects bytes that are not valid in the charset. parseJson first scans
 * the UTF-8 text for nesting depth and object size, then hands it to nlohmann's parser.
 */
#include "services/json_decoding.h"

#include "services/failures.h"

#include <QStringDecoder>
#include <array>
#include <string_view>
#include <vector>

namespace JsonDecoding {

namespace {

// The names and aliases registered for the three charsets.
constexpr std::array utf8Names{std::string_view("utf-8"), std::string_view("csutf8")};
constexpr std::array latin1Names{std::string_view("iso-8859-1"), std::string_view("iso_8859-1:1987"),
    std::string_view("iso-ir-100"), std::string_view("iso_8859-1"), std::string_view("latin1"), std::string_view("l1"),
    std::string_view("ibm819"), std::string_view("cp819"), std::string_view("csisolatin1")};
constexpr std::array asciiNames{std::string_view("us-ascii"), std::string_view("ansi_x3.4-1968"),
    std::string_view("iso-ir-6"), std::string_view("ansi_x3.4-1986"), std::string_view("iso_646.irv:1991"),
    std::string_view("iso646-us"), std::string_view("us"), std::string_view("ibm367"), std::string_view("cp367"),
    std::string_view("csascii"), std::string_view("ascii")};

// The lists hold lower-case names only, so callers must lower the name first; matching is exact,
// with no trimming.
template <size_t N> bool isOneOf(const QByteArray &lowerName, const std::array<std::string_view, N> &names)
{
    const std::string_view name(lowerName.constData(), size_t(lowerName.size()));
    for (const auto &n : names) {
        if (n == name)
            return true;
    }
    return false;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(QByteArray s)
{
    while (!s.isEmpty() && isSpace(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && isSpace(s.back()))
        s.chop(1);
    return s;
}

// Finds the "charset" parameter of a Content-Type value
// (type/subtype; name=value; name="quoted \" value"). Null when absent.
struct MediaType
{
    QByteArray type; // lower case, e.g. "application/json"
    std::optional<QByteArray> charset;
};

// Example: application/JSON; Charset="utf-8" gives type "application/json" and charset "utf-8";
// parameter names are lowered, and values are kept as written.
MediaType parseMediaType(const QByteArray &value)
{
    MediaType result;
    qsizetype pos = value.indexOf(';');
    result.type = trimmed(value.left(pos < 0 ? value.size() : pos)).toLower();
    while (pos >= 0 && pos < value.size()) {
        ++pos; // past ';'
        const qsizetype eq = value.indexOf('=', pos);
        const qsizetype semi = value.indexOf(';', pos);
        // A piece with no '=' before the next ';' is skipped; when no ';' follows, pos becomes -1
        // and the loop ends.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            pos = semi; // a parameter without a value
            continue;
        }
        const QByteArray name = trimmed(value.mid(pos, eq - pos)).toLower();
        qsizetype i = eq + 1;
        while (i < value.size() && isSpace(value[i]))
            ++i;
        QByteArray paramValue;
        // Inside quotes a backslash takes the next byte as it is, so \" does not end the value; an
        // unclosed quote runs to the end of the header and leaves pos at -1.
        if (i < value.size() && value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                paramValue.append(value[i]);
                ++i;
            }
            pos = value.indexOf(';', i);
        } else {
            const qsizetype end = value.indexOf(';', i);
            paramValue = trimmed(value.mid(i, end < 0 ? -1 : end - i));
            pos = end;
        }
        // Only the first charset parameter counts; later duplicates are ignored.
        if (name == "charset" && !result.charset)
            result.charset = paramValue;
    }
    return result;
}

} // namespace

Charset charsetOf(const QByteArray *contentType)
{
    if (!contentType)
        return Charset::Latin1;
    const MediaType media = parseMediaType(*contentType);
    if (!media.charset)
        return media.type == "application/json" ? Charset::Utf8 : Charset::Latin1;
    // Lowered and trimmed again because a quoted value keeps its own spaces and case, so " UTF-8 "
    // still matches.
    const QByteArray name = trimmed(*media.charset).toLower();
    if (isOneOf(name, utf8Names))
        return Charset::Utf8;
    if (isOneOf(name, asciiNames))
        return Charset::Ascii;
    if (isOneOf(name, latin1Names))
        return Charset::Latin1;
    return Charset::Latin1; // a charset not recognised
}

QString decodeText(const QByteArray &body, Charset charset)
{
    switch (charset) {
    case Charset::Utf8: {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throw DecodingFailure(QStringLiteral("The server's reply is not valid UTF-8 text."));
        return text;
    }
    case Charset::Ascii:
        // Every byte must be below 0x80; ASCII is a subset of Latin-1, so fromLatin1 then maps
        // each byte to the same code point.
        for (const char c : body) {
            if (static_cast<unsigned char>(c) > 0x7F)
                throw DecodingFailure(QStringLiteral("The server's reply is not valid US-ASCII text."));
        }
        return QString::fromLatin1(body);
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(body);
}

nlohmann::ordered_json parseJson(const QString &text)
{
    const std::string utf8 = text.toStdString();

    // Refuse absurd nesting and huge objects before the parser builds them.
    // One entry per open array or object: -1 for an array, the members seen
    // so far for an object (each member has exactly one colon at its level).
    std::vector<int> open;
    bool inString = false;
    bool escaped = false;
    // Example: in {"a":[1,2],"b":{"c":"x:y"}} the outer object counts 2 colons, the array's entry
    // is -1 and ignores colons, the inner object counts 1, and the colon in "x:y" is skipped
    // because inString is set.
    for (const char c : utf8) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With 512 levels already open, the next '[' or '{' throws, so at most maxDepth levels
            // reach the parser.
            if (open.size() >= maxDepth)
                throw DecodingFailure(QStringLiteral("The server's reply is nested too deeply."));
            open.push_back(c == '{' ? 0 : -1);
        } else if (c == ']' || c == '}') {
            if (!open.empty())
                open.pop_back();
        } else if (c == ':' && !open.empty() && open.back() >= 0) {
            if (++open.back() > maxMembers)
                throw DecodingFailure(QStringLiteral("The server's reply has an object with too many members."));
        }
    }

    try {
        // The arguments are: no callback, exceptions on, comments not allowed; any exception from
        // the parser becomes DecodingFailure.
        return nlohmann::ordered_json::parse(utf8, nullptr, true, false);
    } catch (...) {
        throw DecodingFailure(QStringLiteral("The server's reply is not valid JSON."));
    }
}

} // namespace JsonDecoding
