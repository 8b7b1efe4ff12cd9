/*
 * Writes and reads comma text, and offers name=value lookups over a string list. Write quotes only
 * the items that need it. ReadDelimited is the single parser behind Read: it splits on the
 * delimiter and also on any character from U+0001 to U+0020. TNamedValues keeps plain "name=value"
 * strings and searches them one by one on each call, matching names without regard to case.
 */
#include "CommaText.h"

namespace {

bool isBlankOrControl(QChar c)
{
    // NUL is left out because reading stops at the first NUL; the space and every C0 control count
    // as blanks.
    return c.unicode() >= 0x01 && c.unicode() <= 0x20;
}

bool needsQuotes(const QString &item)
{
    for (const QChar c : item) {
        if (c == QLatin1Char('"') || c == QLatin1Char(',') || isBlankOrControl(c))
            return true;
    }
    return false;
}

// Example: a"b is written as "a""b", wrapped in quotes with the inner quote doubled.
QString quoted(const QString &item)
{
    QString result;
    result.reserve(item.size() + 2);
    result += QLatin1Char('"');
    for (const QChar c : item) {
        result += c;
        if (c == QLatin1Char('"'))
            result += c;
    }
    result += QLatin1Char('"');
    return result;
}

} // namespace

namespace CommaText {

QString Write(const QStringList &items)
{
    // Without this case a single empty item would be written as empty text, which Read turns into
    // an empty list.
    if (items.size() == 1 && items.first().isEmpty())
        return QStringLiteral("\"\"");
    QString result;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += QLatin1Char(',');
        result += needsQuotes(items[i]) ? quoted(items[i]) : items[i];
    }
    return result;
}

QStringList Read(const QString &text)
{
    return ReadDelimited(text, QLatin1Char(','));
}

QStringList ReadDelimited(const QString &text, QChar delimiter)
{
    QStringList items;
    // Everything from the first NUL on is ignored, so end marks the length that can be read.
    const qsizetype nul = text.indexOf(QChar(0));
    const qsizetype end = nul < 0 ? text.size() : nul;
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < end && isBlankOrControl(text.at(p)))
            ++p;
    };

    skipBlanks();
    while (p < end) {
        QString item;
        // A quoted item keeps its blanks and delimiters, and a doubled quote inside it yields one
        // quote; a quote that is never closed runs to the end of the text.
        if (text.at(p) == QLatin1Char('"')) {
            ++p;
            while (p < end) {
                if (text.at(p) == QLatin1Char('"')) {
                    if (p + 1 < end && text.at(p + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p++);
            }
        } else {
            const qsizetype start = p;
            // Unquoted items also stop at any blank or control character, so "a b" reads as the
            // two items "a" and "b".
            while (p < end && text.at(p).unicode() > 0x20 && text.at(p) != delimiter)
                ++p;
            item = text.mid(start, p - start);
        }
        items.append(item);
        skipBlanks();
        // Only one delimiter is consumed per item, so in "a,,b" the second comma begins an empty
        // unquoted item, giving "a", "" and "b".
        if (p < end && text.at(p) == delimiter) {
            // This applies only when the delimiter is the last character that can be read: "a,"
            // gives "a" and "", but "a, " gives just "a".
            if (p + 1 == end)
                items.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return items;
}

} // namespace CommaText

int TNamedValues::IndexOfName(const QString &name) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const qsizetype eq = m_items[i].indexOf(QLatin1Char('='));
        // Only the text before the first "=" is compared, so items without "=" never match.
        if (eq >= 0 && QStringView(m_items[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString TNamedValues::Value(const QString &name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

QString TNamedValues::ValueFromIndex(int i) const
{
    const QString &item = m_items.at(i);
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    // Example: for "a=b=c" the value is "b=c".
    return eq < 0 ? QString() : item.mid(eq + 1);
}

void TNamedValues::SetValue(const QString &name, const QString &value)
{
    const int i = IndexOfName(name);
    // An empty value deletes the item instead of storing "name=", and does nothing when the name
    // is absent.
    if (value.isEmpty()) {
        if (i >= 0)
            m_items.removeAt(i);
        return;
    }
    // The spelling of the name given here replaces the old spelling in place.
    const QString item = name + QLatin1Char('=') + value;
    if (i < 0)
        m_items.append(item);
    else
        m_items[i] = item;
}
