#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <memory>

// The XML document object the program reads configuration files and server
// replies with: load from text, select elements by a slash path, read their
// attributes (QDomElement::attribute). Documents with a document type
// declaration are refused, so no entity, internal or external, is ever
// resolved.
class TVozUzXMLDocument
{
public:
    // A new, empty document. Raises EOleException (E_FAIL, "Invalid Class. MS
    // XML Parser is not installed correctly. Error: " and the failure) when the
    // parser cannot be created.
    static std::shared_ptr<TVozUzXMLDocument> Create();

    // Replaces the document with the parsed text. False when the text is not
    // well-formed XML or carries a document type declaration; ParseError()
    // then says why and the document is empty.
    bool LoadXML(const QString &text);
    QString ParseError() const { return m_parseError; }

    const QDomDocument &Document() const { return m_document; }
    QDomElement DocumentElement() const { return m_document.documentElement(); }

    // The elements a path selects, in document order. A path is a list of
    // element names separated by "/" ("users/user"), walked from the
    // document (or from the given node); "*" matches any element, a leading
    // "/" is allowed. Raises EOleException (E_INVALIDARG) for an empty step.
    QList<QDomElement> SelectNodes(const QString &path) const;
    // The first selected element, or a null element.
    QDomElement SelectSingleNode(const QString &path) const;
    static QList<QDomElement> SelectNodes(const QDomNode &context, const QString &path);

    // Makes Create fail with the given failure text (empty: succeed again).
    static void SetCreationFailureForTesting(const QString &failure);

private:
    TVozUzXMLDocument() = default;

    QDomDocument m_document;
    QString m_parseError;
};
