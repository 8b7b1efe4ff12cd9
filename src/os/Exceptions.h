#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

// The base of every error the program raises: an exception carrying a message
// text. Callers catch it by reference and read Message().
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// HRESULT codes the program uses by name.
namespace HResult {
constexpr int32_t S_OK_ = 0;
constexpr int32_t E_UNEXPECTED_ = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t E_NOINTERFACE_ = static_cast<int32_t>(0x80004002u);
constexpr int32_t E_FAIL_ = static_cast<int32_t>(0x80004005u);
} // namespace HResult

// An OLE error: the error object the calling side of a COM-style interface
// raises from a failure result. It carries code, description, source and help
// context; the description is normalised as OLE error objects do it.
class EOleException : public Exception
{
public:
    EOleException(const QString &message, int32_t errorCode, const QString &source = QString(),
                  const QString &helpFile = QString(), int32_t helpContext = 0);

    int32_t ErrorCode() const noexcept { return m_errorCode; }
    const QString &Source() const noexcept { return m_source; }
    const QString &HelpFile() const noexcept { return m_helpFile; }
    int32_t HelpContext() const noexcept { return m_helpContext; }

    // Drops trailing blanks, control characters and full stops; an empty text
    // becomes "OLE error " and the code as eight hexadecimal digits.
    static QString NormalisedMessage(const QString &message, int32_t errorCode);

private:
    int32_t m_errorCode;
    QString m_source;
    QString m_helpFile;
    int32_t m_helpContext;
};

// The failure result a COM-style method returns when an error leaves it: the
// error's own OLE code when it carries a negative one, else E_UNEXPECTED.
struct OleFailure
{
    int32_t code = HResult::S_OK_;
    QString description;
    QString source;
    int32_t helpContext = 0;

    static OleFailure FromException(const std::exception &error);
    // Turns the failure back into the error object the caller sees.
    [[noreturn]] void Raise() const;
};
