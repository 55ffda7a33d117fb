#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// An independent reader for the privileged scripts: splits a script into
// shell tokens the way a POSIX shell does for the subset of the language that
// the scripts use, and checks that a script can run nothing but the intended
// commands. Written separately from the code that builds the scripts so that
// a quoting mistake there shows up here.
namespace ShellWords {

struct Token
{
    enum class Kind {
        Word,
        Operator, // ; & && || | ( ) < > >> >& <& >| and the line end (as ";")
        IoNumber, // the 2 of 2>&1
    };
    Kind kind = Kind::Word;
    // A word after quote removal; expansions ($…, `…`) are kept as written.
    QString value;
    // The characters exactly as they stand in the script.
    QString raw;
    // Every character of the word came from a quoted part ('…', "…", \c).
    bool fullyQuoted = false;
    // The word holds an unquoted expansion or glob character: $ ` * ? [ ~
    bool expands = false;

    bool operator==(const Token &) const = default;
};

struct Split
{
    QList<Token> tokens;
    // Set when the script uses something this reader does not model
    // (here-documents, ;;, unterminated quotes or substitutions).
    QString error;
};

Split split(QStringView script);

// The programs, fixed paths and arguments that the checks expect.
struct Expected
{
    QString bash;
    QString wgQuick;
    // The user's file: only head may read it.
    QString confFile;
    // root's folder, which holds root's copy "tavrovpn.conf" and the
    // incoming "tavrovpn.conf.new".
    QString copyFolder = QStringLiteral("/var/run/tavrovpn");
};

// Checks a script against the rules for what may run as administrator: every
// command word is one of the intended programs or keywords, every assignment is
// one of the fixed ones, redirections go only to /dev/null, a standard stream
// or root's incoming copy, head reads only the user's file (one fully quoted
// word), echo writes only a SHA-256 line for the incoming copy, and bash runs
// only wg-quick up/down on exactly root's copy, given as one fully quoted
// word. Nothing when the script passes, otherwise what is wrong.
std::optional<QString> checkScript(QStringView script, const Expected &expected);

// Decodes an AppleScript string literal body strictly: only \\ \" \n \r \t
// escapes, no raw double quote, no raw control or separator character, no
// broken UTF-16. Nothing when it is not a valid literal body.
std::optional<QString> decodeAppleScriptLiteral(QStringView literal);

// The shell script inside a "do shell script "…" with administrator
// privileges" statement; nothing when the statement has another form.
std::optional<QString> scriptOfStatement(QStringView statement);

} // namespace ShellWords
