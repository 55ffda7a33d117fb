/*
 * Typed accessors for members of parsed backend JSON objects. Each accessor goes through member,
 * which requires an object and looks up the key. It then checks the member's JSON type and either
 * converts it or calls fail, which throws ShapeFailure with the member's name and the expected
 * kind.
 */
#include "services/json_fields.h"

#include "services/failures.h"

#include <limits>

namespace JsonFields {

namespace {

// Example: fail("id", "an integer") throws a ShapeFailure whose text names "id" and "an integer".
[[noreturn]] void fail(const char *name, const char *expected)
{
    throw ShapeFailure(QStringLiteral("The server's reply has no valid \"%1\" (expected %2).")
                           .arg(QString::fromUtf8(name), QString::fromUtf8(expected)));
}

} // namespace

bool isInteger(const Json &value)
{
    // Unsigned values above the int64 maximum, such as 9223372036854775808, do not count as
    // integers here, so requiredInteger never converts one that would not fit.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        throw ShapeFailure(QStringLiteral("The server's reply is not a JSON object where one was expected."));
    const auto it = object.find(name);
    // The pointer refers into object and is valid only while that JSON lives and is not changed.
    return it == object.end() ? nullptr : &*it;
}

QString toQString(const Json &text)
{
    // get_ref throws unless the value is a string; every caller here checks is_string first.
    const auto &s = text.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

qint64 requiredInteger(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !isInteger(*value))
        fail(name, "an integer");
    return value->get<std::int64_t>();
}

double requiredNumber(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_number())
        fail(name, "a number");
    // Each stored kind is read with its own getter before the conversion to double; integers
    // beyond 2^53 lose precision.
    if (value->is_number_float())
        return value->get<double>();
    if (value->is_number_unsigned())
        return double(value->get<std::uint64_t>());
    return double(value->get<std::int64_t>());
}

QString requiredText(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_string())
        fail(name, "a text");
    return toQString(*value);
}

bool requiredBool(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_boolean())
        fail(name, "true or false");
    return value->get<bool>();
}

std::optional<QString> optionalText(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    // A member set to null is treated the same as a missing one.
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        fail(name, "a text or null");
    return toQString(*value);
}

std::optional<bool> optionalBool(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        fail(name, "true, false or null");
    return value->get<bool>();
}

const Json &requiredObject(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_object())
        fail(name, "an object");
    return *value;
}

const Json &requiredArray(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    if (!value || !value->is_array())
        fail(name, "a list");
    return *value;
}

} // namespace JsonFields
