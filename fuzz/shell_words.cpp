/*
 * Splits shell scripts into tokens and checks the privileged scripts and their AppleScript
 * wrappers, without relying on the code that builds them. Reader walks a script once, left to
 * right. It grows the open word in word and appends finished words and operators to out, and the
 * first construct it does not model sets the error and stops the walk. checkScript splits a script
 * and gathers the words between operators into commands, after skipping leading reserved words and
 * fixed assignments. It checks redirections as it meets them and judges each command in finish.
 * scriptOfStatement cuts the literal out of a do shell script statement, and
 * decodeAppleScriptLiteral unescapes it into the text that checkScript takes.
 */
#include "shell_words.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ShellWords {

namespace {

// Only space and tab separate words; a newline is an operator instead, so a line end also ends a
// command.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Any of these starts an operator token; readOperator then decides between a one and a two
// character operator.
bool isOperatorStart(QChar c)
{
    return c == u';' || c == u'&' || c == u'|' || c == u'(' || c == u')' || c == u'<' || c == u'>' || c == u'\n';
}

// ASCII letters and underscore anywhere, digits only after the first character: SUCCESS and i1 are
// names, 1i is not. Used for $name and for the name part of an assignment.
bool isNameChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || (!first && u >= u'0' && u <= u'9');
}

// Holds the scan position i into the view s, the word being built, whether a word is open
// (started) and whether that word holds an unquoted brace (braces). Each read method advances i
// past what it consumed.
class Reader
{
public:
    explicit Reader(QStringView script)
        : s(script)
    {
    }

    Split run()
    {
        // The walk ends at the first failure; the open word is still closed after the loop, so
        // checkScript looks at error before any token.
        while (i < s.size() && out.error.isEmpty()) {
            const QChar c = s[i];
            if (isBlank(c)) {
                endWord();
                ++i;
            } else if (c == u'#' && !started) {
                // A # that would open a new word starts a comment up to, but not including, the
                // newline, which then still ends the command; inside a word, as in a#b, it is an
                // ordinary character.
                while (i < s.size() && s[i] != u'\n')
                    ++i;
            } else if (isOperatorStart(c)) {
                readOperator();
            } else if (c == u'\'') {
                readSingleQuoted();
            } else if (c == u'"') {
                readDoubleQuoted();
            } else if (c == u'\\') {
                readEscaped();
            } else if (c == u'$') {
                readDollar(false);
            } else if (c == u'`') {
                readBackquoted(false);
            } else {
                // Glob characters anywhere, and a ~ only at the start of a word, mark it as
                // expanding: ~/x expands, a~b does not.
                if (c == u'*' || c == u'?' || c == u'[' || (c == u'~' && !started))
                    word.expands = true;
                // Braces are only remembered here; endWord decides whether they form a brace
                // expansion once the whole word is known.
                if (c == u'{' || c == u'}')
                    braces = true;
                literal(c, false);
                ++i;
            }
        }
        // Closes the last word when the script has no trailing blank or newline.
        endWord();
        return out;
    }

private:
    // Opens a word only when none is open, so the quoted and unquoted parts of a'b'"c" all join
    // one word. fullyQuoted starts true and any unquoted character clears it: 'a'"b" stays fully
    // quoted, 'a'b does not.
    void start()
    {
        if (!started) {
            started = true;
            word = Token{};
            word.fullyQuoted = true;
            braces = false;
        }
    }

    void literal(QChar c, bool quoted)
    {
        start();
        word.value += c;
        word.raw += c;
        if (!quoted)
            word.fullyQuoted = false;
    }

    void endWord()
    {
        // Nothing is open after a run of blanks, so blanks never produce empty words.
        if (!started)
            return;
        // {a,b} and {1..3} are brace expansions in bash; a lone { or } is a
        // reserved word, handled by the checker.
        if (braces && word.raw != QLatin1String("{") && word.raw != QLatin1String("}"))
            word.expands = true;
        out.tokens.append(word);
        started = false;
    }

    // Keeps only the first message, so the reason reported is the construct that stopped the walk.
    void fail(const QString &why)
    {
        if (out.error.isEmpty())
            out.error = why;
    }

    void readOperator()
    {
        // Two character operators win over their first character: >> is one token, not two >
        // tokens.
        static const QStringList twoChar{QStringLiteral("&&"), QStringLiteral("||"), QStringLiteral(">>"),
            QStringLiteral(">&"), QStringLiteral("<&"), QStringLiteral(">|"), QStringLiteral("<>")};
        QString op(s[i]);
        if (i + 1 < s.size()) {
            const QString two = s.mid(i, 2).toString();
            // These are tested before the list, so case terminators, here-documents (<<- too) and
            // |& always fail the split instead of being read as two operators.
            if (two == QLatin1String(";;") || two == QLatin1String("<<") || two == QLatin1String(";&")
                || two == QLatin1String("|&")) {
                fail(QStringLiteral("unsupported operator %1").arg(two));
                return;
            }
            if (twoChar.contains(two))
                op = two;
        }
        // 2>&1: a word of digits right before a redirection is its stream number.
        if (started && (op.startsWith(u'<') || op.startsWith(u'>')) && !word.raw.isEmpty() && word.raw == word.value
            && !word.fullyQuoted && std::all_of(word.raw.begin(), word.raw.end(), [](QChar c) {
                   return c.isDigit() && c.unicode() < 128;
               })) {
            // In 2>&1 the open word 2 is unquoted ASCII digits with raw equal to value, so it
            // becomes an IoNumber, followed by the operator >& and the word 1. A quoted '2' or an
            // escaped \2 has raw different from value and stays a plain word, as does a 2 followed
            // by a blank.
            word.kind = Token::Kind::IoNumber;
            out.tokens.append(word);
            started = false;
        }
        // After an IoNumber no word is open and this does nothing; otherwise it closes the word
        // before the operator, so a>b gives a, >, b.
        endWord();
        Token t;
        t.kind = Token::Kind::Operator;
        t.value = op;
        t.raw = op;
        out.tokens.append(t);
        i += op.size();
    }

    // Nothing is special between single quotes: value gets the text inside, raw the text with both
    // quotes. '' opens a word with an empty value, which stays fully quoted.
    void readSingleQuoted()
    {
        start();
        const qsizetype close = s.indexOf(u'\'', i + 1);
        if (close < 0) {
            fail(QStringLiteral("unterminated single quote"));
            return;
        }
        const QStringView inside = s.mid(i + 1, close - i - 1);
        word.value += inside;
        word.raw += s.mid(i, close - i + 1);
        i = close + 1;
    }

    // Entered with s[i] on the opening quote, also from readDollar for $"…". Text inside counts as
    // quoted, so fullyQuoted is left as it is; $ and ` still go to readDollar and readBackquoted,
    // which mark the word as expanding.
    void readDoubleQuoted()
    {
        start();
        word.raw += s[i];
        ++i;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c == u'"') {
                word.raw += c;
                ++i;
                return;
            }
            // A backslash keeps itself in value except before $ ` " and \: "\a" gives \a, "\$"
            // gives $. A backslash and newline vanish from value but stay in raw. A backslash as
            // the very last character falls through as an ordinary one, and the loop then ends
            // unterminated.
            if (c == u'\\' && i + 1 < s.size()) {
                const QChar n = s[i + 1];
                word.raw += c;
                word.raw += n;
                i += 2;
                if (n == u'\n')
                    continue; // line continuation
                if (n != u'$' && n != u'`' && n != u'"' && n != u'\\')
                    word.value += c;
                word.value += n;
                continue;
            }
            if (c == u'$') {
                readDollar(true);
                continue;
            }
            if (c == u'`') {
                readBackquoted(true);
                continue;
            }
            word.value += c;
            word.raw += c;
            ++i;
        }
        fail(QStringLiteral("unterminated double quote"));
    }

    void readEscaped()
    {
        if (i + 1 >= s.size()) {
            literal(s[i], false); // a trailing backslash stands for itself
            ++i;
            return;
        }
        // Outside quotes a backslash and newline disappear without opening a word, so a,
        // backslash-newline, b still gives the single word ab.
        if (s[i + 1] == u'\n') { // line continuation
            i += 2;
            return;
        }
        // An escaped character counts as quoted: value gets only the character, raw both, and
        // fullyQuoted is not cleared, so \; is a word ; and not an operator.
        start();
        word.raw += s[i];
        word.value += s[i + 1];
        word.raw += s[i + 1];
        i += 2;
    }

    // Copies a balanced (…) or {…} group starting at s[i] into the word.
    bool copyBalanced(QChar open, QChar close)
    {
        // Entered with s[i] on the opening character, right after the $. depth counts open
        // characters, and the copy ends when the matching close brings it back to zero: $((i+1))
        // goes 1, 2, 1, 0 and stops after the last ). Backslash pairs are copied whole so \) does
        // not close; single-quoted text is skipped whole only inside $(…). Value keeps the text as
        // written.
        int depth = 0;
        while (i < s.size()) {
            const QChar c = s[i];
            if (c == u'\'' && open == u'(') {
                const qsizetype end = s.indexOf(u'\'', i + 1);
                // An unterminated single quote ends the loop and fails like a missing close.
                if (end < 0)
                    break;
                word.raw += s.mid(i, end - i + 1);
                word.value += s.mid(i, end - i + 1);
                i = end + 1;
                continue;
            }
            if (c == u'\\' && i + 1 < s.size()) {
                word.raw += s.mid(i, 2);
                word.value += s.mid(i, 2);
                i += 2;
                continue;
            }
            word.raw += c;
            word.value += c;
            ++i;
            if (c == open)
                ++depth;
            else if (c == close && --depth == 0)
                return true;
        }
        fail(QStringLiteral("unterminated substitution"));
        return false;
    }

    // Tries, in order, $( or ${, $' or $", a name, a special parameter or digit, and finally a
    // lone $. Every case but the last marks the word as expanding.
    void readDollar(bool inDoubleQuotes)
    {
        start();
        const QChar next = i + 1 < s.size() ? s[i + 1] : QChar();
        if (next == u'(' || next == u'{') {
            word.expands = true;
            word.raw += s[i];
            word.value += s[i];
            ++i;
            copyBalanced(next, next == u'(' ? u')' : u'}');
            return;
        }
        // Only outside double quotes: inside "…" a $ before " is the last case, so "a$" gives the
        // value a$ and the " closes the string.
        if (!inDoubleQuotes && (next == u'\'' || next == u'"')) {
            // $'…' and $"…": bash's escape and translation quoting.
            word.expands = true;
            word.raw += s[i];
            word.value += s[i];
            ++i;
            if (next == u'\'') {
                // j starts after the opening quote; a backslash skips the next character so \'
                // does not end the string. A final backslash sends j past the end, which also
                // fails.
                qsizetype j = i + 1;
                while (j < s.size() && s[j] != u'\'')
                    j += s[j] == u'\\' ? 2 : 1;
                if (j >= s.size()) {
                    fail(QStringLiteral("unterminated $'"));
                    return;
                }
                word.raw += s.mid(i, j - i + 1);
                word.value += s.mid(i, j - i + 1);
                i = j + 1;
            } else {
                // start() does nothing here, so the quoted part joins the word opened at the $.
                readDoubleQuoted();
            }
            return;
        }
        // A name takes the longest run of name characters: $SUCCESS is one token, which the [
        // $SUCCESS -eq 1 ] entry in checkScript relies on.
        if (isNameChar(next, true)) {
            word.expands = true;
            qsizetype j = i + 1;
            while (j < s.size() && isNameChar(s[j], false))
                ++j;
            word.raw += s.mid(i, j - i);
            word.value += s.mid(i, j - i);
            i = j;
            return;
        }
        // Exactly one character follows the $ here: $10 reads $1, and the 0 is then added as a
        // plain character of the same word.
        if (!next.isNull() && QStringView(u"0123456789?#@*!$-").contains(next)) {
            word.expands = true;
            word.raw += s.mid(i, 2);
            word.value += s.mid(i, 2);
            i += 2;
            return;
        }
        // A $ before anything else stands for itself.
        word.raw += s[i];
        word.value += s[i];
        // A lone $ does not mark the word as expanding; outside quotes it counts as unquoted,
        // inside "…" it keeps the word fully quoted.
        if (!inDoubleQuotes)
            word.fullyQuoted = false;
        ++i;
    }

    // The whole `…` is copied as written and always marks the word as expanding, inside double
    // quotes too; a backslash skips the next character so \` does not close it.
    void readBackquoted(bool inDoubleQuotes)
    {
        Q_UNUSED(inDoubleQuotes);
        start();
        word.expands = true;
        qsizetype j = i + 1;
        while (j < s.size() && s[j] != u'`')
            j += s[j] == u'\\' ? 2 : 1;
        if (j >= s.size()) {
            fail(QStringLiteral("unterminated backquote"));
            return;
        }
        word.raw += s.mid(i, j - i + 1);
        word.value += s.mid(i, j - i + 1);
        i = j + 1;
    }

    // s is only a view, so the script must outlive the Reader; split builds and runs it in one
    // expression.
    QStringView s;
    qsizetype i = 0;
    Split out;
    Token word;
    // Whether a word is open; a # starts a comment, and ~ expands, only while it is false.
    bool started = false;
    // Set by an unquoted { or } in the open word and reset by start().
    bool braces = false;
};

// Counts every operator that starts with < or >, also <&, <> and >|, so checkScript can refuse all
// but > and >&.
bool isRedirection(const Token &t)
{
    return t.kind == Token::Kind::Operator && (t.value.startsWith(u'<') || t.value.startsWith(u'>'));
}

// Looks at raw, so a name written with quotes, as in 'a'=b, is no assignment; nor is =x, where eq
// is 0. SUCCESS=0 has the name SUCCESS before its first = and passes.
bool isAssignment(const Token &t)
{
    const qsizetype eq = t.raw.indexOf(u'=');
    if (eq <= 0)
        return false;
    for (qsizetype k = 0; k < eq; ++k) {
        if (!isNameChar(t.raw[k], k == 0))
            return false;
    }
    return true;
}

} // namespace

Split split(QStringView script)
{
    return Reader(script).run();
}

std::optional<QString> checkScript(QStringView script, const Expected &expected)
{
    const Split result = split(script);
    if (!result.error.isEmpty())
        return QStringLiteral("the script does not split: ") + result.error;

    // Skipped only as the unquoted first word of a command; anywhere else they are ordinary
    // arguments.
    static const QSet<QString> reserved{QStringLiteral("if"), QStringLiteral("then"), QStringLiteral("else"),
        QStringLiteral("elif"), QStringLiteral("fi"), QStringLiteral("do"), QStringLiteral("done"),
        QStringLiteral("while"), QStringLiteral("until"), QStringLiteral("{"), QStringLiteral("}"),
        QStringLiteral("!")};
    // Compared by raw, so the exact spelling counts: SUCCESS=0 passes, SUCCESS='0' does not.
    static const QSet<QString> assignments{QStringLiteral("SUCCESS=0"), QStringLiteral("SUCCESS=1"),
        QStringLiteral("GONE=0"), QStringLiteral("GONE=1"), QStringLiteral("i=0"), QStringLiteral("i=$((i+1))")};
    static const QString nameFile = QStringLiteral("/var/run/wireguard/tavrovpn.name");
    const QString &folder = expected.copyFolder;
    // With the default folder this is /var/run/tavrovpn/tavrovpn.conf, and incoming is
    // /var/run/tavrovpn/tavrovpn.conf.new.
    const QString copy = folder + QStringLiteral("/tavrovpn.conf");
    const QString incoming = copy + QStringLiteral(".new");
    // The steps on root's folder and copy.
    const QList<QStringList> copySteps{
        {QStringLiteral("["), QStringLiteral("-d"), folder, QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("!"), QStringLiteral("-L"), folder, QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("-O"), folder, QStringLiteral("]")},
        {QStringLiteral("rm"), QStringLiteral("-rf"), folder},
        {QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("700"), folder},
        {QStringLiteral("chmod"), QStringLiteral("700"), folder},
        {QStringLiteral("rm"), QStringLiteral("-f"), incoming},
        {QStringLiteral("umask"), QStringLiteral("077")},
        {QStringLiteral("shasum"), QStringLiteral("-a"), QStringLiteral("256"), QStringLiteral("-c")},
        {QStringLiteral("exit"), QStringLiteral("65")},
        {QStringLiteral("mv"), QStringLiteral("-f"), incoming, copy},
        {QStringLiteral("["), QStringLiteral("-f"), copy, QStringLiteral("]")},
    };
    // Sixty-four lowercase hex digits, two spaces and the path; with DotMatchesEverythingOption
    // the path part may also span newlines, and it must equal incoming as a whole.
    static const QRegularExpression checkLine(
        QStringLiteral("^[0-9a-f]{64}  (.*)$"), QRegularExpression::DotMatchesEverythingOption);
    // The argument lists each program may be given (values after quote removal).
    static const QList<QStringList> allowedArguments{
        {QStringLiteral("pkill"), QStringLiteral("-9"), QStringLiteral("-f"), QStringLiteral("wireguard-go utun")},
        {QStringLiteral("rm"), QStringLiteral("-f"), nameFile, QStringLiteral("/var/run/wireguard/utun*.sock")},
        {QStringLiteral("sleep"), QStringLiteral("1")},
        {QStringLiteral("sleep"), QStringLiteral("0.5")},
        {QStringLiteral("sleep"), QStringLiteral("2")},
        {QStringLiteral("route"), QStringLiteral("-n"), QStringLiteral("delete"), QStringLiteral("-net"),
            QStringLiteral("0.0.0.0/1")},
        {QStringLiteral("route"), QStringLiteral("-n"), QStringLiteral("delete"), QStringLiteral("-net"),
            QStringLiteral("128.0.0.0/1")},
        {QStringLiteral("exit"), QStringLiteral("0")},
        {QStringLiteral("exit"), QStringLiteral("1")},
        {QStringLiteral("disown")},
        {QStringLiteral("break")},
        {QStringLiteral("["), QStringLiteral("-f"), nameFile, QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("$i"), QStringLiteral("-lt"), QStringLiteral("30"), QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("$i"), QStringLiteral("-lt"), QStringLiteral("20"), QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("$SUCCESS"), QStringLiteral("-eq"), QStringLiteral("1"),
            QStringLiteral("]")},
        {QStringLiteral("["), QStringLiteral("$GONE"), QStringLiteral("-eq"), QStringLiteral("0"), QStringLiteral("]")},
    };

    // The tokens of the command being gathered, from its command word on; finish checks and clears
    // them.
    QList<Token> command; // command word and arguments
    int bashRuns = 0;
    int headRuns = 0;
    // Judges the gathered command at each operator and once at the end; an empty command, as
    // between two newlines, passes.
    auto finish = [&]() -> std::optional<QString> {
        if (command.isEmpty())
            return std::nullopt;
        const Token &name = command.front();
        // bash is recognised by its value, so a quoted path to it still counts, but not one that
        // expands. It must get exactly wg-quick, up or down, and the configuration path.
        if (name.value == expected.bash && !name.expands) {
            ++bashRuns;
            if (command.size() != 4)
                return QStringLiteral("bash is given %1 arguments").arg(command.size() - 1);
            if (command[1].value != expected.wgQuick || command[1].expands)
                return QStringLiteral("bash runs %1 instead of wg-quick").arg(command[1].raw);
            // Compared by raw, so only the bare words up and down pass; a quoted 'up' is refused.
            if (command[2].raw != QLatin1String("down") && command[2].raw != QLatin1String("up"))
                return QStringLiteral("wg-quick is asked for %1").arg(command[2].raw);
            const Token &conf = command[3];
            if (conf.value != copy)
                return QStringLiteral("wg-quick gets the configuration path %1").arg(conf.raw);
            // With the default folder, '/var/run/tavrovpn/tavrovpn.conf' passes; the same path
            // unquoted has the right value but is not fully quoted and is refused.
            if (!conf.fullyQuoted || conf.expands)
                return QStringLiteral("the configuration path is not one fully quoted word: %1").arg(conf.raw);
            command.clear();
            return std::nullopt;
        }
        // head is recognised by raw, so only the bare word counts, and it must be exactly head -c,
        // a count and the file.
        if (name.raw == QLatin1String("head")) {
            ++headRuns;
            if (command.size() != 4 || command[1].raw != QLatin1String("-c"))
                return QStringLiteral("head is given other arguments");
            const QString &count = command[2].raw;
            // The count must be 1 to 18 ASCII digits, written bare.
            if (count.isEmpty() || count.size() > 18
                || !std::all_of(count.begin(), count.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
                return QStringLiteral("head reads %1 bytes").arg(count);
            const Token &conf = command[3];
            if (conf.value != expected.confFile)
                return QStringLiteral("head reads %1").arg(conf.raw);
            if (!conf.fullyQuoted || conf.expands)
                return QStringLiteral("the configuration path is not one fully quoted word: %1").arg(conf.raw);
            command.clear();
            return std::nullopt;
        }
        // echo may only print one fully quoted, non-expanding checksum line naming the incoming
        // copy, such as 64 hex digits, two spaces and /var/run/tavrovpn/tavrovpn.conf.new with the
        // default folder.
        if (name.raw == QLatin1String("echo")) {
            if (command.size() != 2 || !command[1].fullyQuoted || command[1].expands)
                return QStringLiteral("echo is given other arguments");
            const QRegularExpressionMatch line = checkLine.match(command[1].value);
            if (!line.hasMatch() || line.captured(1) != incoming)
                return QStringLiteral("echo writes %1").arg(command[1].raw);
            command.clear();
            return std::nullopt;
        }
        // Any other command is compared by values, word by word, with the fixed lists, each
        // command on its own. The exemptions cover [ itself, which the reader treats as a glob
        // character, the socket pattern given to rm, and $-words: [ $i -lt 30 ] gives the values
        // [, $i, -lt, 30, ] and matches an allowed list.
        QStringList values;
        for (const Token &t : command) {
            values.append(t.value);
            // Only the pattern of rm and the variables of [ may expand.
            if (t.expands && t.raw != QLatin1String("[") && t.raw != QLatin1String("/var/run/wireguard/utun*.sock")
                && !t.raw.startsWith(u'$'))
                return QStringLiteral("an unexpected expansion: %1").arg(t.raw);
        }
        // copySteps match on value, so the folder may be quoted there.
        if (!allowedArguments.contains(values) && !copySteps.contains(values))
            return QStringLiteral("an unexpected command: %1").arg(values.join(QStringLiteral(" | ")));
        command.clear();
        return std::nullopt;
    };

    const QList<Token> &tokens = result.tokens;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const Token &t = tokens[k];
        // Only streams 1 and 2 may be redirected.
        if (t.kind == Token::Kind::IoNumber) {
            if (t.raw != QLatin1String("1") && t.raw != QLatin1String("2"))
                return QStringLiteral("a redirection of stream %1").arg(t.raw);
            continue;
        }
        if (isRedirection(t)) {
            // > may write only to a bare /dev/null or to the incoming copy, quoted or not but not
            // expanding; >& may only point at the bare word 1.
            if (t.value != QLatin1String(">") && t.value != QLatin1String(">&"))
                return QStringLiteral("an unexpected redirection %1").arg(t.raw);
            if (k + 1 >= tokens.size() || tokens[k + 1].kind != Token::Kind::Word)
                return QStringLiteral("a redirection without a target");
            const Token &target = tokens[k + 1];
            const bool allowed = t.value == QLatin1String(">")
                ? (target.raw == QLatin1String("/dev/null") || (target.value == incoming && !target.expands))
                : target.raw == QLatin1String("1");
            if (!allowed)
                return QStringLiteral("a redirection to %1").arg(target.raw);
            // Steps over the target, so it never joins the command's words. Trace 2>&1: IoNumber 2
            // passes, >& with target 1 passes, and k moves past the 1.
            ++k;
            continue;
        }
        // Every other operator, including ;, &&, |, ( and the newline, ends the command being
        // gathered.
        if (t.kind == Token::Kind::Operator) {
            if (auto problem = finish())
                return problem;
            continue;
        }
        // Reserved words and assignments are looked for only before a command word: in if [ … ]
        // the if is skipped and [ starts the command.
        if (command.isEmpty()) {
            // Requiring raw equal to value and not fully quoted rules out '{' and \{, which stay
            // ordinary words.
            const bool unquoted = t.raw == t.value && !t.fullyQuoted;
            if (unquoted && reserved.contains(t.raw))
                continue;
            if (isAssignment(t)) {
                if (!assignments.contains(t.raw))
                    return QStringLiteral("an unexpected assignment %1").arg(t.raw);
                continue;
            }
        }
        command.append(t);
    }
    if (auto problem = finish())
        return problem;
    // A script is refused unless bash ran wg-quick at least once and head read the user's file at
    // most once.
    if (bashRuns == 0)
        return QStringLiteral("the script never runs wg-quick");
    if (headRuns > 1)
        return QStringLiteral("the script reads the user's file more than once");
    return std::nullopt;
}

std::optional<QString> decodeAppleScriptLiteral(QStringView literal)
{
    // Lone surrogates fail here, before any character is looked at.
    if (!literal.isValidUtf16())
        return std::nullopt;
    QString text;
    for (qsizetype k = 0; k < literal.size(); ++k) {
        const char16_t u = literal[k].unicode();
        if (u == u'"')
            return std::nullopt; // would end the literal early
        // C0 controls, DEL and the C1 range 0x80 to 0x9F, and the separators U+2028 and U+2029,
        // are all refused raw.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return std::nullopt;
        if (u != u'\\') {
            text += literal[k];
            continue;
        }
        if (++k >= literal.size())
            return std::nullopt;
        switch (literal[k].unicode()) {
        case u'\\':
            text += u'\\';
            break;
        case u'"':
            text += u'"';
            break;
        case u'n':
            text += u'\n';
            break;
        case u'r':
            text += u'\r';
            break;
        case u't':
            text += u'\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

std::optional<QString> scriptOfStatement(QStringView statement)
{
    const QLatin1String head("do shell script \"");
    const QLatin1String tail("\" with administrator privileges");
    // The size test keeps head and tail from sharing their quote: do shell script " with
    // administrator privileges starts with head and ends with tail but is one character short, so
    // it is refused.
    if (!statement.startsWith(head) || !statement.endsWith(tail) || statement.size() < head.size() + tail.size())
        return std::nullopt;
    return decodeAppleScriptLiteral(statement.mid(head.size(), statement.size() - head.size() - tail.size()));
}

} // namespace ShellWords
