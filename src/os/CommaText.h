#pragma once

#include <QString>
#include <QStringList>

// Comma text: the list form of every parameter text, schedule text and list
// reply the badge server exchanges, and of the server list in the
// configuration. Client and server must write and read it exactly so.
namespace CommaText {

// Items holding a double quote, a comma or a character U+0001..U+0020 are
// quoted with inner quotes doubled; a list of one empty item is "".
QString Write(const QStringList &items);

// Blanks and control characters separate items too; a quoted item runs to
// its closing quote; a comma at the very end adds one empty item. The text
// ends at its first NUL character.
QStringList Read(const QString &text);

// The same reading with another delimiter (for example '|'): besides the
// delimiter, blanks and control characters end an item, and an item in
// double quotes keeps them.
QStringList ReadDelimited(const QString &text, QChar delimiter);

} // namespace CommaText

// A list of name=value items in comma text. Names compare without regard to
// letter case; the name is the text before the first "=".
class TNamedValues
{
public:
    TNamedValues() = default;
    explicit TNamedValues(const QStringList &items) : m_items(items) {}
    static TNamedValues FromCommaText(const QString &text) { return TNamedValues(CommaText::Read(text)); }

    // The value of the first item with this name; empty when absent.
    QString Value(const QString &name) const;
    // An empty value removes the item; a name set again keeps its position.
    void SetValue(const QString &name, const QString &value);
    int IndexOfName(const QString &name) const;

    const QStringList &Items() const { return m_items; }
    // The value part of item i (everything after its first "="), empty when
    // the item has no "=".
    QString ValueFromIndex(int i) const;
    QString ToCommaText() const { return CommaText::Write(m_items); }

private:
    QStringList m_items;
};
