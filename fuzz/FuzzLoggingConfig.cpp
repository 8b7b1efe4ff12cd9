// The logging configuration file beside the program: any bytes load as the
// platform loads text files, parse as XML or not, and configure the logging
// component or are refused. Absolute log paths are pointed into a scratch
// folder first, so that the harness never creates files elsewhere.

#include "FuzzSupport.h"
#include "LoggingComponents.h"
#include "unitKSOLogging.h"
#include "unitTVozUzXMLDocument.h"

#include <QDir>
#include <QDomElement>
#include <cstdlib>

namespace {

const QString &ScratchLog()
{
    static const QString path = []() -> QString {
        QByteArray folder = QDir::tempPath().toLocal8Bit() + "/tallivex-fuzz-logging-XXXXXX";
        if (!::mkdtemp(folder.data()))
            Fuzz::Fail("a scratch folder for the log files can be made");
        return QString::fromLocal8Bit(folder) + QStringLiteral("/fuzz.log");
    }();
    return path;
}

void RedirectLogFiles(QDomElement element)
{
    for (; !element.isNull(); element = element.nextSiblingElement()) {
        const QString path = element.attribute(QStringLiteral("path")).trimmed();
        if (element.hasAttribute(QStringLiteral("path")) && QDir::isAbsolutePath(path))
            element.setAttribute(QStringLiteral("path"), ScratchLog());
        RedirectLogFiles(element.firstChildElement());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = TextFileLines(Fuzz::Bytes(data, size));
    Fuzz::Check(text.isEmpty() || text.endsWith(QStringLiteral("\r\n")), "every loaded line ends with CR LF");

    const std::shared_ptr<TVozUzXMLDocument> document = TVozUzXMLDocument::Create();
    if (!document->LoadXML(text)) {
        Fuzz::Check(document->DocumentElement().isNull(), "a document that does not load is empty");
        return 0;
    }
    RedirectLogFiles(document->DocumentElement());
    TKSOLogging logging;
    try {
        logging.Configure(*document);
    } catch (const EOleException &) {
    }
    return 0;
}
