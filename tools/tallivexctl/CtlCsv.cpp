/*
 * Reads and writes comma-separated text. TReader walks the text once, keeping a position and a
 * line counter; ReadAll skips blank lines and asks ReadRecord for each record, which reads fields
 * until a line end outside quotes. A malformed record comes back with its Error and reading
 * resumes at the next line. An unclosed quote instead consumes the rest of the text. Line and
 * Field do the reverse, quoting only the fields that need it.
 */
#include "CtlCsv.h"

namespace CtlCsv {

namespace {

class TReader
{
public:
    explicit TReader(const QString &text) : m_text(text) {}

    QList<TRecord> ReadAll()
    {
        QList<TRecord> records;
        while (m_pos < m_text.size()) {
            if (AtLineEnd()) {
                SkipLineEnd();
                continue;
            }
            records.append(ReadRecord());
        }
        return records;
    }

private:
    bool AtLineEnd() const
    {
        const QChar c = m_text.at(m_pos);
        // A lone CR is not a line end; it stays in the field as text. Only LF or CR LF ends a
        // line.
        return c == QLatin1Char('\n') || (c == QLatin1Char('\r') && m_pos + 1 < m_text.size() &&
                                          m_text.at(m_pos + 1) == QLatin1Char('\n'));
    }
    void SkipLineEnd()
    {
        if (m_text.at(m_pos) == QLatin1Char('\r'))
            ++m_pos;
        ++m_pos;
        ++m_line;
    }
    // After an error: on to the start of the next line.
    void SkipRestOfLine()
    {
        while (m_pos < m_text.size() && !AtLineEnd())
            ++m_pos;
        if (m_pos < m_text.size())
            SkipLineEnd();
    }

    TRecord ReadRecord()
    {
        TRecord record;
        record.Line = m_line;
        for (;;) {
            QString field;
            if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('"')) {
                // Saved because m_line advances with each LF inside the quotes, and the error must
                // point to where the quote began.
                const int openedOn = m_line;
                ++m_pos;
                bool closed = false;
                while (m_pos < m_text.size()) {
                    const QChar c = m_text.at(m_pos);
                    if (c == QLatin1Char('"')) {
                        // A doubled quote inside quotes stands for one quote: "a""b" reads as a"b.
                        if (m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == QLatin1Char('"')) {
                            field += c;
                            m_pos += 2;
                            continue;
                        }
                        ++m_pos;
                        closed = true;
                        break;
                    }
                    if (c == QLatin1Char('\n'))
                        ++m_line;
                    field += c;
                    ++m_pos;
                }
                // The quoted field ran to the end of the text, so m_pos is at the end and ReadAll
                // stops after this record.
                if (!closed) {
                    record.Error =
                        QStringLiteral("the quote opened on line %1 is never closed").arg(openedOn);
                    return record;
                }
                // After a closing quote only a comma, a line end or the end of the text may
                // follow; "ab"c is an error.
                if (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char(',') && !AtLineEnd()) {
                    record.Error = QStringLiteral("text after a closing quote");
                    SkipRestOfLine();
                    return record;
                }
            } else {
                while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char(',') && !AtLineEnd()) {
                    if (m_text.at(m_pos) == QLatin1Char('"')) {
                        record.Error = QStringLiteral("a quote inside a field that is not quoted");
                        SkipRestOfLine();
                        return record;
                    }
                    field += m_text.at(m_pos);
                    ++m_pos;
                }
            }
            record.Fields.append(field);
            // A comma at the end of a line leaves an empty last field: "a," gives the fields a and
            // an empty one.
            if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(',')) {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size())
                SkipLineEnd();
            return record;
        }
    }

    // A reference, so the text must outlive the reader; Parse uses the reader only within one
    // expression.
    const QString &m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

QString Field(const QString &value)
{
    // Example: " x" is quoted because of its leading space, a,b becomes "a,b", and a"b becomes
    // "a""b".
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                       value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) ||
                       (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!quote)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QList<TRecord> Parse(const QString &text)
{
    return TReader(text).ReadAll();
}

QString Line(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields)
        quoted.append(Field(field));
    // Every line ends in CR LF, the last one too; an empty list gives a bare CR LF.
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace CtlCsv
