/*
 * Creates outside components by ProgID, turning creation failures into OLE errors, and reads text
 * files the way the platform loads them. CreateConfiguredLogging ties these together: it creates
 * the logging component, loads the configuration file through LoadTextFileLines, parses it as XML
 * and passes the document to the component's configuration interface. Every failure on that path
 * becomes a warning on this file's category and a null result, so callers need only test for null.
 */
#include "LoggingComponents.h"

#include "AnsiCodePage.h"
#include "ILoggingConfiguration.h"
#include "unitKSOLogging.h"
#include "unitTVozUzXMLDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcLoggingComponents, "tallivex.logging", QtWarningMsg)

namespace {

// The component's own "not this way" code, which callers pass on untouched.
constexpr int32_t PassThroughCode = static_cast<int32_t>(0x800423ABu);

// The marks are checked UTF-8 first and are dropped from the text. Bytes without a mark, including
// empty input, go through the ANSI code page.
QString DecodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(bytes.mid(2));
    }
    return AnsiCodePage::ToUnicode(bytes);
}

} // namespace

void RaiseComponentCreationError(const QString &progId, const std::exception &error)
{
    static const QString Format =
        QStringLiteral("Invalid class string (%1).\r\nError creating object.\r\nMessage: %2");
    if (const auto *ole = dynamic_cast<const EOleException *>(&error)) {
        if (ole->ErrorCode() == PassThroughCode)
            throw *ole;
        throw EOleException(Format.arg(progId, ole->Message()), ole->ErrorCode(), QString(), QString(),
                            ole->HelpContext());
    }
    // For an error that is not an OLE error, the message comes from Exception::Message when it is
    // one, else from what() read as UTF-8.
    QString text;
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        text = own->Message();
    else
        text = QString::fromUtf8(error.what());
    throw EOleException(Format.arg(progId, text), HResult::E_NOINTERFACE_);
}

std::shared_ptr<IStatusDisplay> CreateStatusDisplay()
{
    return CreateOutsideComponent<IStatusDisplay>(StatusDisplayProgID);
}

std::shared_ptr<ILogging> CreateLoggingComponent()
{
    return CreateOutsideComponent<ILogging>(LoggingComponentProgID);
}

QString LoadTextFileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    return TextFileLines(bytes);
}

QString TextFileLines(const QByteArray &bytes)
{
    const QString text = DecodeText(bytes);
    // Lines end at CR LF, CR or LF; the text comes back with CR LF after each.
    QString joined;
    // The extra thirty-second is a guess at room for the CR LF pairs that replace single-character
    // line ends or are added at the end.
    joined.reserve(text.size() + text.size() / 32);
    qsizetype start = 0;
    const qsizetype size = text.size();
    // Once start reaches size the loop stops, so a final line end adds no empty line, while
    // "a\n\nb" keeps its empty middle line.
    while (start < size) {
        qsizetype end = start;
        while (end < size && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        joined += QStringView(text).sliced(start, end - start);
        joined += QLatin1String("\r\n");
        // A CR directly followed by LF counts as one line end, and start then skips both. Example:
        // "a\r\nb\rc" becomes "a\r\nb\r\nc\r\n", and empty input gives an empty string.
        if (end < size && text.at(end) == QLatin1Char('\r') && end + 1 < size &&
            text.at(end + 1) == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return joined;
}

std::shared_ptr<ILogging> CreateConfiguredLogging(const QString &configurationPath, bool *ComponentTrace)
{
    // Cleared first so that every null return, and a Configure that raises, leave it false.
    if (ComponentTrace)
        *ComponentTrace = false;
    // A missing path, or one naming a directory, is the quiet "no logging" case and gets no
    // warning.
    if (configurationPath.isEmpty() || !QFileInfo(configurationPath).isFile())
        return nullptr;

    std::shared_ptr<ILogging> logging;
    try {
        logging = CreateLoggingComponent();
    } catch (const std::exception &error) {
        qCWarning(lcLoggingComponents, "No logging: %s", error.what());
        return nullptr;
    }

    try {
        const QString text = LoadTextFileLines(configurationPath);
        const std::shared_ptr<TVozUzXMLDocument> document = TVozUzXMLDocument::Create();
        // A false LoadXML is warned with the parser's message; errors raised while loading or
        // configuring fall to the handler below.
        if (!document->LoadXML(text)) {
            qCWarning(lcLoggingComponents, "No logging: %s is not well-formed XML: %s",
                      qUtf8Printable(configurationPath), qUtf8Printable(document->ParseError()));
            return nullptr;
        }
        ComAs<ILoggingConfiguration>(logging)->Configure(*document);
        if (ComponentTrace)
            *ComponentTrace = !document->DocumentElement().firstChildElement(ComponentsElement).isNull();
    } catch (const std::exception &error) {
        qCWarning(lcLoggingComponents, "No logging: %s: %s", qUtf8Printable(configurationPath), error.what());
        return nullptr;
    }
    return logging;
}
