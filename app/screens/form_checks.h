#pragma once

#include <QString>

// The field checks that more than one form shares. Each returns the message
// to show under the field, or a null QString when the text passes.
namespace FormChecks {

// The e-mail field (create-account and forgot-password forms): the trimmed
// text must not be empty and must be one run of non-blank, non-"@"
// characters, "@", another such run, a full stop and a last such run.
// "Blank" means Unicode white space, the same set that trimming removes.
QString emailError(const QString &text);

// A new password (create-account and reset-password forms): at least six
// UTF-16 code units, counted exactly as typed (blanks count, nothing is
// trimmed; a character outside the BMP counts two).
QString passwordLengthError(const QString &text);

} // namespace FormChecks
