#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// A refusal that becomes an HTTP error response: status and JSON body.
struct ApiError
{
    int status;
    Json body;

    static ApiError message(int status, const std::string &text);
    // 422 with the usual "The given data was invalid." and one field error.
    static ApiError invalid(const std::string &field, const std::string &text);
    static ApiError unauthenticated();
};

// Checks a request body field by field, the way the backend framework does:
// every field collects its messages, and the error object lists the fields
// in the order the request sent them (fields that were missing come last,
// in the order they were checked).
class Validator
{
public:
    explicit Validator(const Json &body);

    // A required text field. Messages: required, must be a string.
    Validator &required(const std::string &field);
    // An optional text field (missing, null or "" are all fine).
    Validator &optional(const std::string &field);
    // Further rules on a field that is present as text; each is skipped
    // when the field already failed.
    Validator &email(const std::string &field);
    Validator &minLength(const std::string &field, std::size_t length);
    Validator &maxLength(const std::string &field, std::size_t length);
    Validator &rule(
        const std::string &field, const std::function<bool(const std::string &)> &passes, const std::string &message);

    // The value of a text field ("" when missing or null).
    std::string text(const std::string &field) const;
    bool failed(const std::string &field) const;
    bool ok() const { return errors_.empty(); }
    void addError(const std::string &field, const std::string &message);
    // Throws the 422 ApiError when any field failed.
    void check() const;

private:
    static std::string label(const std::string &field);
    bool usable(const std::string &field) const;

    const Json &body_;
    std::vector<std::pair<std::string, std::vector<std::string>>> errors_;
};

// The body of a request as a JSON object; anything else counts as empty.
Json parseBody(const std::string &body);
