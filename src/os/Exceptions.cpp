/*
 * Builds OLE error objects and converts them to and from the OleFailure record that a COM-style
 * method returns. FromException flattens any std::exception into that record, and Raise throws it
 * back as an EOleException. Messages are normalised at construction, so every EOleException
 * carries a trimmed description.
 */
#include "Exceptions.h"

EOleException::EOleException(const QString &message, int32_t errorCode, const QString &source,
                             const QString &helpFile, int32_t helpContext)
    : Exception(NormalisedMessage(message, errorCode)), m_errorCode(errorCode), m_source(source),
      m_helpFile(helpFile), m_helpContext(helpContext)
{
}

QString EOleException::NormalisedMessage(const QString &message, int32_t errorCode)
{
    qsizetype end = message.size();
    while (end > 0) {
        const QChar c = message.at(end - 1);
        // Example: "Failed. \r\n" trims to "Failed", while "..." trims to nothing.
        if (c.unicode() <= 0x20 || c == QLatin1Char('.'))
            --end;
        else
            break;
    }
    // Example: an empty message with E_FAIL_ becomes "OLE error 80004005".
    if (end == 0)
        return QStringLiteral("OLE error ") +
               QString::number(static_cast<uint32_t>(errorCode), 16).rightJustified(8, QLatin1Char('0')).toUpper();
    return message.left(end);
}

OleFailure OleFailure::FromException(const std::exception &error)
{
    OleFailure failure;
    failure.code = HResult::E_UNEXPECTED_;
    if (const auto *ole = dynamic_cast<const EOleException *>(&error)) {
        failure.description = ole->Message();
        failure.source = ole->Source();
        failure.helpContext = ole->HelpContext();
        // A code that is not negative is not a failure, so it falls back to E_UNEXPECTED and the
        // method still reports a failure.
        if (ole->ErrorCode() < 0)
            failure.code = ole->ErrorCode();
    } else if (const auto *plain = dynamic_cast<const Exception *>(&error)) {
        failure.description = plain->Message();
    } else {
        // Other exceptions keep only their what() text, read as UTF-8.
        failure.description = QString::fromUtf8(error.what());
    }
    return failure;
}

void OleFailure::Raise() const
{
    // OleFailure carries no help file, so the raised error has none, and its description is
    // normalised again.
    throw EOleException(description, code, source, QString(), helpContext);
}
