#pragma once

#include <QString>
#include <exception>
#include <string>

// Every failure in the app is one of these. Each has a type name that a user
// can read (the session shows it as "Could not reach the server (<type>): …")
// and a text of its own. what() gives the text as UTF-8.
class AppFailure : public std::exception
{
public:
    explicit AppFailure(QString text);
    virtual QString typeName() const = 0;
    QString text() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_text;
    std::string m_utf8;
};

#define TAVRO_FAILURE(Name, readableName)                                                           \
    class Name : public AppFailure                                                                  \
    {                                                                                               \
    public:                                                                                         \
        using AppFailure::AppFailure;                                                               \
        QString typeName() const override { return QStringLiteral(readableName); }                  \
    };

// No complete response from the backend within the time limit.
TAVRO_FAILURE(TimeoutFailure, "Timeout")
// Name lookup, connection, TLS handshake or the exchange itself failed.
TAVRO_FAILURE(TransportFailure, "Network error")
// The reply body is not valid in its charset, or is not JSON.
TAVRO_FAILURE(DecodingFailure, "Unreadable reply")
// The reply is JSON but not of the expected shape.
TAVRO_FAILURE(ShapeFailure, "Unexpected reply")
// The secure store (keychain) failed.
TAVRO_FAILURE(StoreFailure, "Keychain error")
// A file or folder could not be tested, created or written.
TAVRO_FAILURE(FileSystemFailure, "File system error")
// A child process could not be started.
TAVRO_FAILURE(ProcessStartFailure, "Process error")

#undef TAVRO_FAILURE

// Failures whose text is a message meant for the user as it stands.
class MessageFailure : public AppFailure
{
public:
    using AppFailure::AppFailure;
    QString message() const { return text(); }
};

// The backend refused a request; its message is shown unchanged.
class ApiException : public MessageFailure
{
public:
    using MessageFailure::MessageFailure;
    QString typeName() const override { return QStringLiteral("ApiException"); }
};

// bash or wg-quick is not installed at any of the known places.
class VpnToolMissingException : public MessageFailure
{
public:
    using MessageFailure::MessageFailure;
    QString typeName() const override { return QStringLiteral("VpnToolMissingException"); }
};

// A privileged tunnel script failed or its prompt was cancelled.
class VpnConnectException : public MessageFailure
{
public:
    using MessageFailure::MessageFailure;
    QString typeName() const override { return QStringLiteral("VpnConnectException"); }
};
