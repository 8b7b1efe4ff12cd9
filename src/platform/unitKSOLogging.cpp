/*
 * Turns each logging call into one tab-separated text line and fans it out to the sinks named by
 * an XML configuration. Configure parses the document into a fresh list of file and stderr sinks
 * and swaps it in under the mutex. Write takes the same mutex, formats the line once and hands the
 * UTF-8 bytes to each sink whose minimum the level reaches. m_sinkFailed records per sink whether
 * the last write failed, so a failing sink warns once until it recovers. The public operations
 * differ only in the level they pick and how they join their text.
 */
#include "unitKSOLogging.h"

#include "unitTVozUzXMLDocument.h"

#include <QDateTime>
#include <QDir>
#include <QDomNamedNodeMap>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// Problems with the logging itself are reported through Qt's own logging under this category,
// which shows warnings and above by default.
Q_LOGGING_CATEGORY(lcKSOLogging, "tallivex.logging", QtWarningMsg)

// One destination of log lines. Write gets a complete line, newline included,
// and hands it on in one piece.
class TLogSink
{
public:
    explicit TLogSink(TLogLevel minimum) : m_minimum(minimum) {}
    virtual ~TLogSink() = default;

    TLogLevel Minimum() const { return m_minimum; }
    // False when the line could not be written.
    virtual bool Write(const QByteArray &line) = 0;
    virtual QString Describe() const = 0;

private:
    TLogLevel m_minimum;
};

namespace {

// Writes the whole buffer, going on after short writes and interruptions.
bool WriteAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than asked; the loop moves past what was taken and sends
        // the rest.
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            // An interrupted call wrote nothing and is retried. Any other error returns false with
            // errno still set, which Write reads for its warning.
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Appends to a file without buffering in the process: each line reaches the
// operating system before the logging call returns.
class TFileLogSink final : public TLogSink
{
public:
    TFileLogSink(TLogLevel minimum, const QString &path) : TLogSink(minimum), m_file(path)
    {
        // A file that cannot be opened throws, which aborts Configure before any sink is swapped
        // in.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw EOleException(QStringLiteral("Cannot open the log file \"%1\" for appending: %2")
                                    .arg(path, m_file.errorString()),
                                HResult::E_FAIL_);
    }

    // Writes through the file's descriptor, not through QFile, so no QFile buffer can hold a line.
    bool Write(const QByteArray &line) override { return WriteAll(m_file.handle(), line); }
    QString Describe() const override { return QStringLiteral("file \"%1\"").arg(m_file.fileName()); }

private:
    QFile m_file;
};

class TStderrLogSink final : public TLogSink
{
public:
    using TLogSink::TLogSink;

    bool Write(const QByteArray &line) override { return WriteAll(STDERR_FILENO, line); }
    QString Describe() const override { return QStringLiteral("stderr"); }
};

// The position matches TLogLevel's order: ParseLevel casts the index to a level and LevelName
// indexes by the level, so the two must change together.
const char *const LevelNames[] = {"trace", "debug", "info", "warning", "error", "critical"};

TLogLevel ParseLevel(const QDomElement &sink)
{
    // A missing attribute means info. One that is present but empty or unknown throws.
    if (!sink.hasAttribute(QStringLiteral("level")))
        return TLogLevel::Info;
    // Surrounding whitespace is ignored, e.g. level=" Warning " matches index 3, Warning.
    const QString value = sink.attribute(QStringLiteral("level")).trimmed();
    for (int i = 0; i < int(std::size(LevelNames)); ++i) {
        if (value.compare(QLatin1String(LevelNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TLogLevel>(i);
    }
    throw EOleException(
        QStringLiteral("Invalid log level \"%1\" in <%2> (expected trace, debug, info, warning, "
                       "error or critical)")
            .arg(value, sink.tagName()),
        HResult::E_INVALIDARG_);
}

// Any attribute not listed throws. An empty list forbids all attributes, as for <logging> and
// <components>.
void CheckAttributes(const QDomElement &sink, const QStringList &allowed)
{
    const QDomNamedNodeMap attributes = sink.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QString name = attributes.item(i).nodeName();
        if (!allowed.contains(name))
            throw EOleException(QStringLiteral("Unknown attribute \"%1\" in <%2>").arg(name, sink.tagName()),
                                HResult::E_INVALIDARG_);
    }
}

std::unique_ptr<TLogSink> CreateSink(const QDomElement &element, bool &stderrSeen)
{
    const QString kind = element.tagName();
    if (kind == QLatin1String("file")) {
        CheckAttributes(element, {QStringLiteral("path"), QStringLiteral("level")});
        const QString path = element.attribute(QStringLiteral("path")).trimmed();
        if (path.isEmpty())
            throw EOleException(QStringLiteral("The <file> sink needs a path attribute"),
                                HResult::E_INVALIDARG_);
        // A relative path would depend on the process's working directory.
        if (!QDir::isAbsolutePath(path))
            throw EOleException(QStringLiteral("The log file path \"%1\" is not absolute").arg(path),
                                HResult::E_INVALIDARG_);
        return std::make_unique<TFileLogSink>(ParseLevel(element), path);
    }
    if (kind == QLatin1String("stderr")) {
        CheckAttributes(element, {QStringLiteral("level")});
        if (stderrSeen)
            throw EOleException(QStringLiteral("More than one <stderr> sink"), HResult::E_INVALIDARG_);
        stderrSeen = true;
        return std::make_unique<TStderrLogSink>(ParseLevel(element));
    }
    throw EOleException(QStringLiteral("Unknown log sink <%1>").arg(kind), HResult::E_INVALIDARG_);
}

// Keeps every call on one line and the fields apart.
void AppendEscaped(QString &line, const QString &field)
{
    // An empty field prints "-", so every line has the timestamp plus six non-empty fields.
    if (field.isEmpty()) {
        line += QLatin1Char('-');
        return;
    }
    for (const QChar c : field) {
        switch (c.unicode()) {
        case '\\':
            line += QLatin1String("\\\\");
            break;
        case '\t':
            line += QLatin1String("\\t");
            break;
        case '\r':
            line += QLatin1String("\\r");
            break;
        case '\n':
            line += QLatin1String("\\n");
            break;
        default:
            // Other control characters and DEL become \x and two lowercase hex digits, e.g. ESC
            // (0x1B) gives \x1b.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                line += c;
        }
    }
}

// ": " appears only when both parts have text, e.g. ("Open", "") gives "Open" and ("Open",
// "denied") gives "Open: denied".
QString Joined(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + QLatin1String(": ") + second;
}

QString Hex(int32_t code)
{
    // The unsigned cast shows negative codes in two's complement, e.g. -1 gives 0xFFFFFFFF.
    // Padding keeps eight digits, e.g. 5 gives 0x00000005.
    return QStringLiteral("0x") +
           QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString Described(const TExcepInfo &error)
{
    // An empty description reads "error", e.g. "error (code 0x00000001, source Reader)", with the
    // source part dropped when empty.
    QString text = error.description.isEmpty() ? QStringLiteral("error") : error.description;
    text += QLatin1String(" (code ") + Hex(error.code);
    if (!error.source.isEmpty())
        text += QLatin1String(", source ") + error.source;
    return text + QLatin1Char(')');
}

QString DescribedCode(int32_t code)
{
    // Both forms appear, e.g. -1 gives "error code -1 (0xFFFFFFFF)".
    return QStringLiteral("error code %1 (%2)").arg(code).arg(Hex(code));
}

QString LocalTimestamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to a fixed UTC offset makes the printed time carry that offset, e.g. +02:00.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

TKSOLogging::TKSOLogging() = default;
TKSOLogging::~TKSOLogging() = default;

QString TKSOLogging::LevelName(TLogLevel level)
{
    // level must be one of the six enum values, e.g. Warning (3) gives "WARNING".
    return QLatin1String(LevelNames[static_cast<int>(level)]).toString().toUpper();
}

void TKSOLogging::Configure(const TVozUzXMLDocument &document)
{
    const QDomElement root = document.DocumentElement();
    if (root.tagName() != QLatin1String("logging"))
        throw EOleException(QStringLiteral("The logging configuration's root element must be <logging>"),
                            HResult::E_INVALIDARG_);
    // The root itself takes no attributes.
    CheckAttributes(root, {});

    // Build everything first, so that a bad file leaves the old sinks alone.
    std::vector<std::unique_ptr<TLogSink>> sinks;
    bool stderrSeen = false;
    bool componentsSeen = false;
    // Only element children are visited; text and comments between them are skipped.
    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        // Not a sink: the program reads it to let its components log here too.
        if (element.tagName() == ComponentsElement) {
            CheckAttributes(element, {});
            if (componentsSeen)
                throw EOleException(QStringLiteral("More than one <components> element"),
                                    HResult::E_INVALIDARG_);
            componentsSeen = true;
            continue;
        }
        // Any throw here unwinds the local vector, leaving m_sinks and the open files untouched.
        sinks.push_back(CreateSink(element, stderrSeen));
    }

    QMutexLocker lock(&m_mutex);
    // The old sinks move into the local vector. The lock is released first, then the old sinks are
    // destroyed and their files closed as Configure returns.
    m_sinks.swap(sinks);
    // Failure flags restart with the new list, one per sink.
    m_sinkFailed.assign(m_sinks.size(), false);
}

void TKSOLogging::Write(TLogLevel level, const QString &productName, const QString &unitName,
                        const QString &methodName, const QString &text)
{
    // The kernel thread ID, not Qt's thread handle.
    const QString thread = QString::number(::gettid());
    QMutexLocker lock(&m_mutex);
    bool wanted = false;
    // When no sink takes this level, the line is never formatted; with no sinks configured,
    // nothing happens.
    for (const auto &sink : m_sinks)
        wanted = wanted || level >= sink->Minimum();
    if (!wanted)
        return;

    // The time is taken under the lock, so that lines appear in time order.
    QString line = LocalTimestamp();
    // Each field is preceded by a tab, so the line is the timestamp followed by six tab-separated
    // fields.
    for (const QString &field : {thread, LevelName(level), productName, unitName, methodName, text}) {
        line += QLatin1Char('\t');
        AppendEscaped(line, field);
    }
    line += QLatin1Char('\n');
    // Encoded once; every sink gets the same bytes.
    const QByteArray bytes = line.toUtf8();

    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        if (level < m_sinks[i]->Minimum())
            continue;
        // A sink that cannot write (a full disk) loses the line; the caller's
        // work goes on, and the failure is reported once.
        const bool written = m_sinks[i]->Write(bytes);
        // errno is saved straight away, before anything else in this loop can overwrite it.
        const int writeError = written ? 0 : errno;
        if (!written && !m_sinkFailed[i])
            qCWarning(lcKSOLogging, "Cannot write to the log %s: %s", qUtf8Printable(m_sinks[i]->Describe()),
                      strerror(writeError));
        // Cleared on success, so a sink that recovers and then fails again warns again.
        m_sinkFailed[i] = !written;
    }
}

void TKSOLogging::AuditFailure(const QString &productName, const QString &unitName, const QString &methodName,
                               const QString &logMessage)
{
    Write(TLogLevel::Warning, productName, unitName, methodName,
          Joined(QStringLiteral("Audit failure"), logMessage));
}

void TKSOLogging::AuditSuccess(const QString &productName, const QString &unitName, const QString &methodName,
                               const QString &logMessage)
{
    Write(TLogLevel::Info, productName, unitName, methodName,
          Joined(QStringLiteral("Audit success"), logMessage));
}

void TKSOLogging::LogMessage(const QString &unitName, const QString &methodName, const QString &logMessage)
{
    // No product is passed, so that field prints "-".
    Write(TLogLevel::Debug, QString(), unitName, methodName, logMessage);
}

void TKSOLogging::LogRecoverableError(const QString &unitName, const QString &methodName,
                                      const QString &operation, const QString &failure)
{
    Write(TLogLevel::Error, QString(), unitName, methodName, Joined(operation, failure));
}

void TKSOLogging::LogException(const QString &unitName, const QString &methodName, const QString &operation,
                               const TExcepInfo &error)
{
    // e.g. operation "Save" with an empty description and code 1 gives "Save: error (code
    // 0x00000001)".
    Write(TLogLevel::Error, QString(), unitName, methodName, Joined(operation, Described(error)));
}

void TKSOLogging::LogCriticalError(const QString &unitName, const QString &methodName,
                                   const QString &operation, const QString &failure)
{
    Write(TLogLevel::Critical, QString(), unitName, methodName, Joined(operation, failure));
}

void TKSOLogging::LogMethodEntry(const QString &unitName, const QString &methodName)
{
    // Trace is the lowest level, so entry and exit lines reach only sinks set to trace.
    Write(TLogLevel::Trace, QString(), unitName, methodName, QStringLiteral("Enter"));
}

void TKSOLogging::LogMethodExit(const QString &unitName, const QString &methodName)
{
    Write(TLogLevel::Trace, QString(), unitName, methodName, QStringLiteral("Exit"));
}

void TKSOLogging::LogStandardCriticalError(const QString &unitName, const QString &methodName,
                                           const QString &operation, int32_t errorCode)
{
    Write(TLogLevel::Critical, QString(), unitName, methodName, Joined(operation, DescribedCode(errorCode)));
}

void TKSOLogging::Warning(const QString &productName, const QString &unitName, const QString &methodName,
                          const QString &logMessage)
{
    Write(TLogLevel::Warning, productName, unitName, methodName, logMessage);
}

void TKSOLogging::CriticalError(const QString &productName, const QString &unitName,
                                const QString &methodName, const QString &logMessage)
{
    Write(TLogLevel::Critical, productName, unitName, methodName, logMessage);
}

void TKSOLogging::CiriticalException(const QString &productName, const QString &unitName,
                                     const QString &methodName, const QString &logMessage,
                                     const TExcepInfo &error)
{
    // Same form as WarningException, but at Critical.
    Write(TLogLevel::Critical, productName, unitName, methodName, Joined(logMessage, Described(error)));
}

void TKSOLogging::Event(const QString &productName, const QString &unitName, const QString &methodName,
                        const QString &logMessage)
{
    Write(TLogLevel::Info, productName, unitName, methodName, logMessage);
}

void TKSOLogging::LogStandardRecoverableError(const QString &unitName, const QString &methodName,
                                              const QString &operation, int32_t errorCode)
{
    Write(TLogLevel::Error, QString(), unitName, methodName, Joined(operation, DescribedCode(errorCode)));
}

void TKSOLogging::StandardCriticalError(const QString &productName, const QString &unitName,
                                        const QString &methodName, const QString &operation, int32_t error)
{
    Write(TLogLevel::Critical, productName, unitName, methodName, Joined(operation, DescribedCode(error)));
}

void TKSOLogging::WarningException(const QString &productName, const QString &unitName,
                                   const QString &methodName, const QString &logMessage,
                                   const TExcepInfo &error)
{
    Write(TLogLevel::Warning, productName, unitName, methodName, Joined(logMessage, Described(error)));
}
