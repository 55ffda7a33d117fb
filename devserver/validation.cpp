/*
 * Implements the request-body checks that validation.h declares, plus the ApiError factories. Each
 * rule method looks a field up in the borrowed JSON body and appends messages to an ordered
 * per-field list. It returns the Validator itself, so calls chain. check() then turns any
 * collected messages into a 422 ApiError. The Validator holds only a reference to the body, so
 * that Json must outlive it; parseBody gives an object for every input.
 */
#include "validation.h"

#include <algorithm>
#include <regex>

namespace {

// Length in characters (code points), as the framework counts it.
std::size_t characters(const std::string &value)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes,
    // counts as 1 and "héllo" as 5.
    return static_cast<std::size_t>(std::count_if(
        value.begin(), value.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

ApiError ApiError::message(int status, const std::string &text)
{
    return {status, Json{{"message", text}}};
}

ApiError ApiError::invalid(const std::string &field, const std::string &text)
{
    // The errors member starts as an object so the field can be added by name. For example,
    // invalid("email", "Taken.") gives {"message": ..., "errors": {"email": ["Taken."]}}.
    Json body{{"message", "The given data was invalid."}, {"errors", Json::object()}};
    body["errors"][field] = Json::array({text});
    return {422, body};
}

ApiError ApiError::unauthenticated()
{
    return message(401, "Unauthenticated.");
}

Validator::Validator(const Json &body)
    : body_(body)
{
}

// Message wording for a field: "password_confirmation" becomes "password confirmation".
std::string Validator::label(const std::string &field)
{
    std::string out = field;
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

// The linear search keeps one entry per field, in first-failure order; a later message for the
// same field joins that field's list.
void Validator::addError(const std::string &field, const std::string &message)
{
    for (auto &[name, messages] : errors_) {
        if (name == field) {
            messages.push_back(message);
            return;
        }
    }
    errors_.push_back({field, {message}});
}

bool Validator::failed(const std::string &field) const
{
    return std::any_of(errors_.begin(), errors_.end(), [&](const auto &entry) { return entry.first == field; });
}

// Later rules need a field with no message yet and a non-empty string, so a missing field gets
// only the required message and no length message as well.
bool Validator::usable(const std::string &field) const
{
    if (failed(field))
        return false;
    const auto it = body_.find(field);
    return it != body_.end() && it->is_string() && !it->get<std::string>().empty();
}

std::string Validator::text(const std::string &field) const
{
    const auto it = body_.find(field);
    // A non-string also reads as "", since required or optional has already reported it.
    return it != body_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Validator &Validator::required(const std::string &field)
{
    const auto it = body_.find(field);
    // Missing, null and "" all count as absent; a number or boolean is present but gets the
    // must-be-a-string message instead.
    if (it == body_.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        addError(field, "The " + label(field) + " field is required.");
    else if (!it->is_string())
        addError(field, "The " + label(field) + " must be a string.");
    return *this;
}

Validator &Validator::optional(const std::string &field)
{
    const auto it = body_.find(field);
    // Only a present, non-null non-string fails here; "" passes, and later rules skip it because
    // usable() needs a non-empty string.
    if (it != body_.end() && !it->is_null() && !it->is_string())
        addError(field, "The " + label(field) + " must be a string.");
    return *this;
}

Validator &Validator::email(const std::string &field)
{
    static const std::regex pattern(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    return rule(
        field, [](const std::string &value) { return std::regex_match(value, pattern); },
        "The " + label(field) + " must be a valid email address.");
}

Validator &Validator::minLength(const std::string &field, std::size_t length)
{
    return rule(
        field, [length](const std::string &value) { return characters(value) >= length; },
        "The " + label(field) + " must be at least " + std::to_string(length) + " characters.");
}

Validator &Validator::maxLength(const std::string &field, std::size_t length)
{
    return rule(
        field, [length](const std::string &value) { return characters(value) <= length; },
        "The " + label(field) + " must not be greater than " + std::to_string(length) + " characters.");
}

Validator &Validator::rule(
    const std::string &field, const std::function<bool(const std::string &)> &passes, const std::string &message)
{
    // When the field is not usable the rule is skipped, not failed.
    if (usable(field) && !passes(text(field)))
        addError(field, message);
    return *this;
}

void Validator::check() const
{
    if (errors_.empty())
        return;
    Json errors = Json::object();
    // Fields the request sent, in its order; then those it left out.
    if (body_.is_object()) {
        // The first pass walks the members in the order they were sent (ordered_json keeps
        // insertion order) and copies the messages of each member that failed.
        for (const auto &member : body_.items()) {
            for (const auto &[name, messages] : errors_) {
                if (name == member.key())
                    errors[name] = messages;
            }
        }
    }
    // The second pass adds failed fields the body never had, in the order of their first message.
    for (const auto &[name, messages] : errors_) {
        if (!errors.contains(name))
            errors[name] = messages;
    }
    throw ApiError{422, Json{{"message", "The given data was invalid."}, {"errors", errors}}};
}

Json parseBody(const std::string &body)
{
    // The non-throwing parse marks bad JSON as discarded; valid JSON that is not an object, such
    // as [1], is also replaced by {}, so the rules report fields as required.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}
