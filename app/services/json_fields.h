#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Reading typed members of the backend's JSON objects. Every missing or
// mistyped required member raises ShapeFailure naming the member.
namespace JsonFields {

using Json = nlohmann::ordered_json;

// True for a number written without fraction or exponent that fits a signed
// 64-bit integer (the parser keeps 7.0 and 1e2 as floating point and numbers
// above the signed range as unsigned).
bool isInteger(const Json &value);

// The object's member, or null when it is missing. Throws ShapeFailure when
// `object` is not an object at all.
const Json *member(const Json &object, const char *name);

qint64 requiredInteger(const Json &object, const char *name);
double requiredNumber(const Json &object, const char *name);
QString requiredText(const Json &object, const char *name);
bool requiredBool(const Json &object, const char *name);
// None when missing or null; ShapeFailure when of another type.
std::optional<QString> optionalText(const Json &object, const char *name);
std::optional<bool> optionalBool(const Json &object, const char *name);
// The member as an object or an array; ShapeFailure when missing or of another type.
const Json &requiredObject(const Json &object, const char *name);
const Json &requiredArray(const Json &object, const char *name);

QString toQString(const Json &text);

} // namespace JsonFields
