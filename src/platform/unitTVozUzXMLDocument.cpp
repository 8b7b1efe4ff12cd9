/*
 * Wraps a QDomDocument to load XML text and select elements by slash paths. Create hands out new
 * empty documents unless a process-wide failure text has been set, in which case it raises
 * instead. LoadXML first scans the prolog and refuses any text with a DTD, then parses with
 * QDomDocument and records the error text on failure. SelectNodes walks direct child elements one
 * step at a time from the document or from a given node.
 */
#include "unitTVozUzXMLDocument.h"

#include "ComObjects.h"
#include "Exceptions.h"

#include <QMutex>
#include <QMutexLocker>
#include <QXmlStreamReader>

namespace {

// One instance per process. The mutex guards the failure text that Create reads and
// SetCreationFailureForTesting writes.
struct CreationSeam
{
    QMutex mutex;
    QString failure;
};

CreationSeam &Seam()
{
    static CreationSeam seam;
    return seam;
}

// Looks at the prolog only: a DTD, if any, comes before the root element.
bool HasDocumentTypeDeclaration(const QString &text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) {
        // The scan stops at the first DTD, the first element, or the first invalid token, so
        // malformed text is left for setContent to report. For "<a/>" the answer is false at
        // StartElement.
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return true;
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::shared_ptr<TVozUzXMLDocument> TVozUzXMLDocument::Create()
{
    QString failure;
    {
        QMutexLocker lock(&Seam().mutex);
        // The text is copied under the lock and tested after the lock is released, so no lock is
        // held while the exception is built.
        failure = Seam().failure;
    }
    if (!failure.isEmpty())
        throw EOleException(
            QStringLiteral("Invalid Class. MS XML Parser is not installed correctly. Error: ") + failure,
            HResult::E_FAIL_, QStringLiteral("unitTVozUzXMLDocument.TVozUzXMLDocument"));
    return std::shared_ptr<TVozUzXMLDocument>(new TVozUzXMLDocument());
}

void TVozUzXMLDocument::SetCreationFailureForTesting(const QString &failure)
{
    QMutexLocker lock(&Seam().mutex);
    Seam().failure = failure;
}

bool TVozUzXMLDocument::LoadXML(const QString &text)
{
    // Both are reset first, so every failed load leaves an empty document and only its own error
    // text.
    m_document = QDomDocument();
    m_parseError.clear();
    if (HasDocumentTypeDeclaration(text)) {
        m_parseError = QStringLiteral("DTD is prohibited");
        return false;
    }
    QString message;
    int line = 0;
    int column = 0;
    QDomDocument parsed;
    // Namespace processing is off, so prefixed tag names stay as written and a path must spell
    // them the same way, for example "x:user".
    if (!parsed.setContent(text, false, &message, &line, &column)) {
        m_parseError = QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
        return false;
    }
    m_document = parsed;
    return true;
}

QList<QDomElement> TVozUzXMLDocument::SelectNodes(const QString &path) const
{
    return SelectNodes(m_document, path);
}

QDomElement TVozUzXMLDocument::SelectSingleNode(const QString &path) const
{
    const QList<QDomElement> nodes = SelectNodes(path);
    return nodes.isEmpty() ? QDomElement() : nodes.first();
}

QList<QDomElement> TVozUzXMLDocument::SelectNodes(const QDomNode &context, const QString &path)
{
    // Only one leading slash is removed. "//a" still starts with an empty step and raises;
    // "users/" and an empty path raise too.
    QString steps = path;
    if (steps.startsWith(QLatin1Char('/')))
        steps.remove(0, 1);
    const QStringList names = steps.split(QLatin1Char('/'));
    for (const QString &name : names) {
        // Every step is checked before any walking, so a bad path raises even on an empty
        // document.
        if (name.isEmpty())
            throw EOleException(QStringLiteral("Unsupported path \"%1\"").arg(path), HResult::E_INVALIDARG_);
    }

    // Starting from the document node, the first step matches the root element.
    QList<QDomNode> current{context};
    for (const QString &name : names) {
        const bool any = name == QLatin1String("*");
        QList<QDomNode> next;
        for (const QDomNode &node : current) {
            // Only direct child elements are visited; text, comments and deeper descendants are
            // skipped.
            for (QDomElement child = node.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (any || child.tagName() == name)
                    next.append(child);
            }
        }
        // Once a step matches nothing, every later step also yields nothing.
        current = std::move(next);
    }

    QList<QDomElement> result;
    result.reserve(current.size());
    for (const QDomNode &node : current)
        result.append(node.toElement());
    return result;
}
