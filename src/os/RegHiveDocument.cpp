/*
 * Reads a registry export text into a list of entries, each keeping its own physical lines, a kind
 * (header, section, value or other), a validity flag and, for values, the index of the section
 * above it. Queries (KeyExists, Values, Index) count only valid values under valid sections, so
 * unparsed or foreign lines are kept but never read. Edits replace or insert whole entries with
 * freshly formatted lines, and every change to the entry list must be followed by relink, because
 * a value's owner is a position in that list. ToFileBytes writes the lines back in order, so lines
 * no edit touched come out unchanged.
 */
#include "RegHiveDocument.h"

#include "AnsiCodePage.h"

#include <QStringDecoder>
#include <QtEndian>

namespace {

const QString LocalMachineName = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString CurrentUserName = QStringLiteral("HKEY_CURRENT_USER");
const QString Version5Header = QStringLiteral("Windows Registry Editor Version 5.00");
const QString Version4Header = QStringLiteral("REGEDIT4");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

void skipBlanks(const QString &text, qsizetype &pos)
{
    while (pos < text.size() && isBlank(text.at(pos)))
        ++pos;
}

// After a value or a section header only blanks and a ";" comment may follow.
bool onlyTrailerFollows(const QString &text, qsizetype pos)
{
    // pos is taken by value, so the caller's position does not move.
    skipBlanks(text, pos);
    return pos == text.size() || text.at(pos) == QLatin1Char(';');
}

// The -1 for anything but a hex digit is what lets parseHexNumber reject a token.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// 1 to maxDigits hexadecimal digits, nothing else.
bool parseHexNumber(QStringView text, int maxDigits, uint32_t &number)
{
    // The digit limit bounds the number: 8 digits fill 32 bits exactly, so no shift loses a digit,
    // and 2 digits give 0 to 255; "1" reads as 1, "123" is refused for a byte.
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    number = 0;
    for (const QChar c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        number = (number << 4) | uint32_t(d);
    }
    return true;
}

// A quoted name or string starting at text[pos] == '"'. Only \\ and \" are
// escapes; a backslash before anything else stands for itself.
bool parseQuoted(const QString &text, qsizetype &pos, QString &out)
{
    // On success pos stands just past the closing quote; when the line ends first the result is
    // false. Example: "a\"b\c" gives a"b\c.
    ++pos;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        // A backslash as the last character is kept as itself, and the loop then ends without a
        // closing quote.
        if (c == QLatin1Char('\\') && pos + 1 < text.size() &&
            (text.at(pos + 1) == QLatin1Char('\\') || text.at(pos + 1) == QLatin1Char('"'))) {
            out += text.at(pos + 1);
            pos += 2;
            continue;
        }
        ++pos;
        if (c == QLatin1Char('"'))
            return true;
        out += c;
    }
    return false;
}

// `@` or a quoted name, blanks, "=", blanks. dataPos is where the data starts.
bool parseValueHead(const QString &line, QString &name, qsizetype &dataPos)
{
    qsizetype pos = 0;
    skipBlanks(line, pos);
    if (pos >= line.size())
        return false;
    name.clear();
    // "@" leaves name empty, and FormatValue writes an empty name back as "@".
    if (line.at(pos) == QLatin1Char('@'))
        ++pos;
    else if (line.at(pos) != QLatin1Char('"') || !parseQuoted(line, pos, name))
        return false;
    skipBlanks(line, pos);
    if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
        return false;
    ++pos;
    skipBlanks(line, pos);
    // The data may be empty here; parseValueData then refuses it.
    dataPos = pos;
    return true;
}

bool startsHexData(const QString &line, qsizetype dataPos)
{
    // Only tells addPhysicalLines whether continuation lines may follow; the exact hex form is
    // checked by parseValueData.
    return QStringView(line).mid(dataPos).startsWith(QLatin1String("hex"), Qt::CaseInsensitive);
}

// Comma-separated bytes of one or two hex digits; a trailing comma is allowed.
bool parseHexBytes(QStringView text, QByteArray &bytes)
{
    // Text after ";" is a comment, so bytes end there.
    const qsizetype comment = text.indexOf(QLatin1Char(';'));
    if (comment >= 0)
        text = text.left(comment);
    text = text.trimmed();
    bytes.clear();
    if (text.isEmpty())
        return true;
    qsizetype start = 0;
    // start may reach text.size() so that the rest after a final comma is read as an empty token.
    // Example: "01,02," gives two bytes; ",01" and "01,,02" fail.
    while (start <= text.size()) {
        qsizetype comma = text.indexOf(QLatin1Char(','), start);
        const bool last = comma < 0;
        if (last)
            comma = text.size();
        const QStringView token = text.mid(start, comma - start).trimmed();
        if (token.isEmpty()) {
            // Only the empty rest after a final comma may be empty.
            return last && start > 0;
        }
        uint32_t byte = 0;
        // Each byte is one or two hex digits, so "1" is 0x01 and "100" fails.
        if (!parseHexNumber(token, 2, byte))
            return false;
        bytes.append(char(byte));
        if (last)
            break;
        start = comma + 1;
    }
    return true;
}

bool parseValueData(const QString &line, qsizetype pos, TRegValue &value)
{
    const QStringView rest = QStringView(line).mid(pos);
    if (rest.startsWith(QLatin1Char('"'))) {
        QString text;
        // parseQuoted has moved pos past the closing quote; only blanks or a comment may follow
        // it.
        if (!parseQuoted(line, pos, text) || !onlyTrailerFollows(line, pos))
            return false;
        value = TRegValue::FromString(text);
        return true;
    }
    if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        // Skips the six characters of "dword:"; after the comment is cut and blanks trimmed, 1 to
        // 8 hex digits must remain, so "dword:1" is 1 and "dword:" fails.
        QStringView digits = rest.mid(6);
        const qsizetype comment = digits.indexOf(QLatin1Char(';'));
        if (comment >= 0)
            digits = digits.left(comment);
        uint32_t number = 0;
        if (!parseHexNumber(digits.trimmed(), 8, number))
            return false;
        value = TRegValue::FromDWord(number);
        return true;
    }
    if (rest.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
        QStringView tail = rest.mid(3);
        // Plain "hex:" is binary; "hex(n):" gives the type as n in hexadecimal, so "hex(b):" gives
        // type 11.
        uint32_t type = RegType::Binary;
        if (tail.startsWith(QLatin1Char('('))) {
            const qsizetype close = tail.indexOf(QLatin1Char(')'));
            // No ")" or empty parentheses, as in "hex():", fail.
            if (close < 0 || !parseHexNumber(tail.mid(1, close - 1), 8, type))
                return false;
            tail = tail.mid(close + 1);
        }
        if (!tail.startsWith(QLatin1Char(':')))
            return false;
        // value is assigned only on full success, so a failed parse leaves the caller's value as
        // it was.
        TRegValue parsed;
        parsed.Type = type;
        if (!parseHexBytes(tail.mid(1), parsed.Data))
            return false;
        value = parsed;
        return true;
    }
    return false;
}

// Texts that survive one line of a hive file unchanged.
bool isLineSafe(const QString &text)
{
    // Any control character but tab (line feed, carriage return, NUL) would split or change the
    // line.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return false;
    }
    // A lone surrogate would not survive the UTF-8 that ToFileBytes writes.
    return text.isValidUtf16();
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void chopTrailingBlanks(QString &text)
{
    qsizetype n = text.size();
    // isSpace also covers carriage returns, so a continuation backslash followed by blanks is
    // still the last character.
    while (n > 0 && text.at(n - 1).isSpace())
        --n;
    text.truncate(n);
}

} // namespace

QString RegistryRootName(RegistryRoot root)
{
    // Any root other than LocalMachine names the current user.
    return root == RegistryRoot::LocalMachine ? LocalMachineName : CurrentUserName;
}

QString RegType::Name(uint32_t type)
{
    switch (type) {
    case None:
        return QStringLiteral("REG_NONE");
    case String:
        return QStringLiteral("REG_SZ");
    case ExpandString:
        return QStringLiteral("REG_EXPAND_SZ");
    case Binary:
        return QStringLiteral("REG_BINARY");
    case DWord:
        return QStringLiteral("REG_DWORD");
    case MultiString:
        return QStringLiteral("REG_MULTI_SZ");
    case QWord:
        return QStringLiteral("REG_QWORD");
    default:
        // Unknown type numbers print in decimal, as "type 11".
        return QStringLiteral("type %1").arg(type);
    }
}

TRegValue TRegValue::FromString(const QString &text)
{
    TRegValue value;
    value.Type = RegType::String;
    // UTF-16 little-endian units plus a zero terminator: "ab" gives the six bytes 61 00 62 00 00
    // 00.
    value.Data.resize((text.size() + 1) * 2);
    char *out = value.Data.data();
    for (const QChar c : text) {
        qToLittleEndian<quint16>(c.unicode(), out);
        out += 2;
    }
    qToLittleEndian<quint16>(0, out);
    return value;
}

TRegValue TRegValue::FromDWord(uint32_t number)
{
    TRegValue value;
    value.Type = RegType::DWord;
    value.Data.resize(4);
    qToLittleEndian<quint32>(number, value.Data.data());
    return value;
}

QString TRegValue::StringText() const
{
    // An odd last byte is ignored and reading stops at the first zero unit, so text after a NUL is
    // dropped; FormatValue relies on this to spot data that would not round-trip.
    const qsizetype units = Data.size() / 2;
    QString text;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = qFromLittleEndian<quint16>(Data.constData() + 2 * i);
        if (u == 0)
            break;
        text += QChar(u);
    }
    return text;
}

uint32_t TRegValue::DWordNumber() const
{
    // Only exactly four bytes read as a number; any other size gives 0.
    return Data.size() == 4 ? qFromLittleEndian<quint32>(Data.constData()) : 0;
}

bool RegKeyPath::Normalise(const QString &path, QString &normalised)
{
    QStringView view(path);
    if (view.startsWith(QLatin1Char('\\')))
        view = view.mid(1);
    if (view.endsWith(QLatin1Char('\\')))
        view.chop(1);
    if (view.isEmpty()) {
        normalised.clear();
        return true;
    }
    // An empty part, as in a\\b, fails and leaves normalised untouched; letter case is kept.
    for (const QStringView part : view.split(QLatin1Char('\\'))) {
        if (part.isEmpty())
            return false;
    }
    normalised = view.toString();
    return true;
}

bool RegKeyPath::Equal(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool RegKeyPath::IsAtOrBelow(const QString &path, const QString &key)
{
    // The empty key is the root, so every path is at or below it.
    if (key.isEmpty())
        return true;
    if (path.size() == key.size())
        return Equal(path, key);
    // A backslash must follow the prefix, so Software\x is below Software while Softwarex is not.
    return path.size() > key.size() && path.at(key.size()) == QLatin1Char('\\') &&
           QStringView(path).left(key.size()).compare(key, Qt::CaseInsensitive) == 0;
}

TRegHiveDocument::TRegHiveDocument(RegistryRoot root) : m_root(root) {}

QString TRegHiveDocument::DecodeFileBytes(const QByteArray &fileBytes)
{
    // UTF-16 that is not valid (a lone surrogate) would not survive the
    // hive's being written back as UTF-8, so a value would change under a
    // write that never touched it; it reads as the replacement character,
    // as broken UTF-8 does.
    auto decodeWith = [](QStringConverter::Encoding encoding, QByteArrayView bytes) {
        QStringDecoder decoder(encoding);
        QString text = decoder(bytes);
        // A valid high/low pair is stepped over as one; every other surrogate half is replaced.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (text.at(i).isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
        return text;
    };
    const QByteArrayView bytes(fileBytes);
    // A byte-order mark picks the encoding and is dropped; ToFileBytes writes UTF-8 without one.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeWith(QStringConverter::Utf8, bytes.sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith(QStringConverter::Utf16LE, bytes.sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith(QStringConverter::Utf16BE, bytes.sliced(2));
    // With no mark, UTF-8 is tried; on any decoding error the whole file goes through
    // AnsiCodePage::ToUnicode instead.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(bytes);
    // An older hand-made file in the ANSI code page is not UTF-8.
    if (utf8.hasError())
        return AnsiCodePage::ToUnicode(fileBytes);
    return text;
}

TRegHiveDocument TRegHiveDocument::Parse(RegistryRoot root, const QByteArray &fileBytes)
{
    TRegHiveDocument document(root);
    const QString text = DecodeFileBytes(fileBytes);
    // The line end is taken from the first line alone: a CR before the first LF gives "\r\n",
    // otherwise m_lineEnd keeps its initial value. firstBreak > 0 keeps a file starting with LF
    // from reading index -1.
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak > 0 && text.at(firstBreak - 1) == QLatin1Char('\r'))
        document.m_lineEnd = QStringLiteral("\r\n");
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final LF leaves an empty last piece; dropping it keeps ToFileBytes, which ends every line,
    // from adding a line. A file without a final break gains one when written back.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Every CR before the line feed belongs to the line end: a line kept with
    // one would not parse, yet read as a different line once written back
    // with the file's own line ends.
    for (QString &line : lines) {
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // Owners are set only by relink, after every entry is in place.
    document.addPhysicalLines(lines);
    document.relink();
    return document;
}

void TRegHiveDocument::addPhysicalLines(const QStringList &lines)
{
    const QString rootName = RegistryRootName(m_root);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        Entry entry;
        // The raw line is kept so an untouched entry is written back as it was read.
        entry.lines.append(lines.at(i));
        const QString trimmed = lines.at(i).trimmed();

        if (trimmed.startsWith(QLatin1Char('['))) {
            entry.kind = Kind::Section;
            // The last "]" is the close, so a key name may hold "]". Example:
            // [HKEY_CURRENT_USER\Software\A] ; note gives the key path Software\A.
            const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
            if (close > 0 && onlyTrailerFollows(trimmed, close + 1)) {
                const QString inside = trimmed.mid(1, close - 1);
                const qsizetype slash = inside.indexOf(QLatin1Char('\\'));
                const QString rootPart = slash < 0 ? inside : inside.left(slash);
                // A section naming only the root, as [HKEY_CURRENT_USER], gives the empty path,
                // the root key; a trailing backslash gives an empty part and an invalid section.
                const QString keyPart = slash < 0 ? QString() : inside.mid(slash + 1);
                // A section of the other root, or "[-...]" (which deletes a key when
                // imported), names no key of this hive.
                bool wellFormed = rootPart.compare(rootName, Qt::CaseInsensitive) == 0;
                if (slash >= 0) {
                    for (const QStringView part : QStringView(keyPart).split(QLatin1Char('\\')))
                        wellFormed = wellFormed && !part.isEmpty();
                }
                if (wellFormed) {
                    entry.valid = true;
                    entry.keyPath = keyPart;
                }
            }
        } else if (trimmed.startsWith(QLatin1Char('"')) || trimmed.startsWith(QLatin1Char('@'))) {
            entry.kind = Kind::Value;
            // logical is the joined text that is parsed; entry.lines keeps the physical lines for
            // writing back.
            QString logical = lines.at(i);
            QString name;
            qsizetype dataPos = 0;
            if (parseValueHead(logical, name, dataPos)) {
                if (startsHexData(logical, dataPos)) {
                    // Long hex data continues on the next lines after a backslash.
                    chopTrailingBlanks(logical);
                    // One trailing backslash is cut and the trimmed next line appended:
                    // "hex:01,02,\" and "  03" give hex:01,02,03. A backslash that nothing
                    // continues stays and makes the hex data fail.
                    while (logical.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
                        const QString next = lines.at(i + 1).trimmed();
                        if (next.isEmpty() || next.startsWith(QLatin1Char('[')) ||
                            next.startsWith(QLatin1Char('"')) || next.startsWith(QLatin1Char('@')) ||
                            next.startsWith(QLatin1Char(';')))
                            break;
                        logical.chop(1);
                        logical.append(next);
                        chopTrailingBlanks(logical);
                        // ++i consumes the continuation line so the outer loop does not take it as
                        // an entry of its own.
                        entry.lines.append(lines.at(++i));
                    }
                }
                TRegValue value;
                // A value that fails to parse is still kept and written back, only invalid, so
                // IgnoredLines reports it.
                if (parseValueData(logical, dataPos, value)) {
                    entry.valid = true;
                    entry.name = name;
                    entry.value = value;
                }
            }
        } else if (trimmed.compare(Version5Header, Qt::CaseInsensitive) == 0 ||
                   trimmed.compare(Version4Header, Qt::CaseInsensitive) == 0) {
            // A header must be the whole trimmed line, matched without regard to case.
            entry.kind = Kind::Header;
        }
        m_entries.append(std::move(entry));
    }
}

void TRegHiveDocument::relink()
{
    // Values before the first section get owner -1. Every section, valid or not, takes the values
    // after it, so values under an invalid section are ignored instead of joining the section
    // before.
    qsizetype section = -1;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (entry.kind == Kind::Section)
            section = i;
        else if (entry.kind == Kind::Value)
            entry.owner = section;
    }
}

bool TRegHiveDocument::belongsTo(const Entry &entry, const QString &keyPath) const
{
    return entry.kind == Kind::Value && entry.valid && entry.owner >= 0 && m_entries.at(entry.owner).valid &&
           RegKeyPath::Equal(m_entries.at(entry.owner).keyPath, keyPath);
}

qsizetype TRegHiveDocument::lastSectionOf(const QString &keyPath) const
{
    // Searching from the end finds the last section of the key, where a new value comes after
    // every earlier one.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        const Entry &entry = m_entries.at(i);
        if (entry.kind == Kind::Section && entry.valid && RegKeyPath::Equal(entry.keyPath, keyPath))
            return i;
    }
    return -1;
}

QByteArray TRegHiveDocument::ToFileBytes() const
{
    QString text;
    for (const Entry &entry : m_entries) {
        // The line end follows every line, the last included.
        for (const QString &line : entry.lines)
            text += line + m_lineEnd;
    }
    return text.toUtf8();
}

bool TRegHiveDocument::KeyExists(const QString &keyPath) const
{
    for (const Entry &entry : m_entries) {
        // A section below the key makes the key exist: [HKEY_CURRENT_USER\A\B] makes A exist.
        if (entry.kind == Kind::Section && entry.valid && RegKeyPath::IsAtOrBelow(entry.keyPath, keyPath))
            return true;
    }
    return false;
}

RegValueMap TRegHiveDocument::Values(const QString &keyPath) const
{
    RegValueMap values;
    for (const Entry &entry : m_entries) {
        if (belongsTo(entry, keyPath))
            values.insert_or_assign(entry.name, entry.value);
    }
    return values;
}

TRegHiveIndex TRegHiveDocument::Index() const
{
    TRegHiveIndex index;
    for (const Entry &entry : m_entries) {
        if (entry.kind != Kind::Section || !entry.valid)
            continue;
        // A key exists when a section names it or a key below it.
        QString path = TRegHiveIndex::Fold(entry.keyPath);
        // Inserts the path, then each parent down to the empty root, stopping at the first path
        // already present, whose parents were inserted with it: A\B\C adds A\B\C, A\B, A and the
        // empty path.
        for (;;) {
            if (index.m_keys.contains(path))
                break;
            index.m_keys.insert(path, RegValueMap());
            if (path.isEmpty())
                break;
            const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
            path.truncate(slash < 0 ? 0 : slash);
        }
    }
    // Every key has its entry from the first pass; this pass fills in values, later lines
    // overwriting earlier ones of equal name.
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Value && entry.valid && entry.owner >= 0 && m_entries.at(entry.owner).valid)
            index.m_keys[TRegHiveIndex::Fold(m_entries.at(entry.owner).keyPath)].insert_or_assign(
                entry.name, entry.value);
    }
    return index;
}

QList<TRegHiveDocument::TIgnoredLine> TRegHiveDocument::IgnoredLines() const
{
    QList<TIgnoredLine> ignored;
    // number counts physical lines from 1, so a value spanning three lines moves it by three; each
    // report gives the entry's first line.
    qsizetype number = 1;
    for (const Entry &entry : m_entries) {
        const QString first = entry.lines.isEmpty() ? QString() : entry.lines.first();
        const QString trimmed = first.trimmed();
        QString reason;
        switch (entry.kind) {
        case Kind::Header:
            break;
        case Kind::Other:
            // Blank lines and ";" comments are never reported.
            if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';')))
                reason = QStringLiteral("neither a [key] section nor a \"Name\"=value line");
            break;
        case Kind::Section:
            if (!entry.valid)
                reason = QStringLiteral("the section names no key of %1").arg(RegistryRootName(m_root));
            break;
        case Kind::Value:
            if (!entry.valid)
                reason = QStringLiteral("the value does not parse");
            else if (entry.owner < 0)
                reason = QStringLiteral("the value stands before any [key] section");
            else if (!m_entries.at(entry.owner).valid)
                reason = QStringLiteral("the value belongs to a section that names no key of %1")
                             .arg(RegistryRootName(m_root));
            break;
        }
        if (!reason.isEmpty())
            ignored.append({number, entry.lines.join(QLatin1Char('\n')), reason});
        number += entry.lines.size();
    }
    return ignored;
}

void TRegHiveDocument::ensureHeader()
{
    // The header is added only when none exists, with a blank line after it at the front; every
    // index shifts by two, hence relink.
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Header)
            return;
    }
    Entry header;
    header.kind = Kind::Header;
    header.lines.append(Version5Header);
    Entry blank;
    blank.lines.append(QString());
    m_entries.insert(0, blank);
    m_entries.insert(0, header);
    relink();
}

QString TRegHiveDocument::FormatSection(RegistryRoot root, const QString &keyPath)
{
    if (!isLineSafe(keyPath))
        throw ERegistryException(
            QStringLiteral("The key name \"%1\" cannot be stored: it holds a control character")
                .arg(keyPath));
    const QString rootName = RegistryRootName(root);
    // The empty key path gives the section of the root alone.
    return QLatin1Char('[') + (keyPath.isEmpty() ? rootName : rootName + QLatin1Char('\\') + keyPath) +
           QLatin1Char(']');
}

QStringList TRegHiveDocument::FormatValue(const QString &name, const TRegValue &value)
{
    if (!isLineSafe(name))
        throw ERegistryException(
            QStringLiteral("The value name \"%1\" cannot be stored: it holds a control character").arg(name));
    // The name is checked first so a control character throws before anything is built; the empty
    // name is written as "@".
    const QString head = (name.isEmpty() ? QStringLiteral("@") : quoted(name)) + QLatin1Char('=');

    if (value.Type == RegType::String) {
        const QString text = value.StringText();
        // Text with line breaks or NULs, or data that is not plain text, goes as hex(1).
        if (isLineSafe(text) && TRegValue::FromString(text).Data == value.Data)
            return {head + quoted(text)};
    }
    if (value.IsDWord())
        return {head + QStringLiteral("dword:%1").arg(value.DWordNumber(), 8, 16, QLatin1Char('0'))};

    // A line breaks before a byte that would take it past 77 characters; the backslash is added
    // after that limit, and continuation lines start with two blanks.
    constexpr qsizetype LineWidth = 77;
    QStringList lines;
    QString line = head + (value.Type == RegType::Binary ? QStringLiteral("hex:")
                                                         : QStringLiteral("hex(%1):").arg(value.Type, 0, 16));
    bool lineHasBytes = false;
    for (qsizetype i = 0; i < value.Data.size(); ++i) {
        QString token = QStringLiteral("%1").arg(uint8_t(value.Data.at(i)), 2, 16, QLatin1Char('0'));
        if (i + 1 < value.Data.size())
            token += QLatin1Char(',');
        // lineHasBytes puts at least one byte after the head, however long the name is.
        if (lineHasBytes && line.size() + token.size() > LineWidth) {
            lines.append(line + QLatin1Char('\\'));
            line = QStringLiteral("  ");
        }
        line += token;
        lineHasBytes = true;
    }
    lines.append(line);
    return lines;
}

qsizetype TRegHiveDocument::appendSection(const QString &keyPath)
{
    Entry section;
    section.kind = Kind::Section;
    section.valid = true;
    section.keyPath = keyPath;
    section.lines.append(FormatSection(m_root, keyPath));
    // ensureHeader may insert entries at the front, so the returned index is taken only after the
    // append.
    ensureHeader();
    // A blank line separates the new section unless the file already ends with one.
    if (!m_entries.isEmpty() && !m_entries.last().lines.last().trimmed().isEmpty()) {
        Entry blank;
        blank.lines.append(QString());
        m_entries.append(blank);
    }
    m_entries.append(section);
    relink();
    return m_entries.size() - 1;
}

void TRegHiveDocument::CreateKey(const QString &keyPath)
{
    // No section is added when a subkey's section already makes the key exist.
    if (!KeyExists(keyPath))
        appendSection(keyPath);
}

void TRegHiveDocument::SetValue(const QString &keyPath, const QString &name, const TRegValue &value)
{
    Entry entry;
    entry.kind = Kind::Value;
    entry.valid = true;
    entry.name = name;
    entry.value = value;
    // Formatting first lets a bad name throw before the document changes.
    entry.lines = FormatValue(name, value);

    QList<qsizetype> existing;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        // Every section of the key is searched, and names match without regard to case.
        if (belongsTo(m_entries.at(i), keyPath) &&
            m_entries.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            existing.append(i);
    }
    if (!existing.isEmpty()) {
        // A stored value keeps the spelling of its name. The last line is the
        // one in force; earlier ones would only mislead a reader of the file.
        entry.name = m_entries.at(existing.last()).name;
        entry.lines = FormatValue(entry.name, value);
        m_entries[existing.last()] = entry;
        // Earlier duplicates are removed from the highest index down so the indices still to
        // remove stay right; the kept entry comes after all of them.
        for (qsizetype k = existing.size() - 2; k >= 0; --k)
            m_entries.removeAt(existing.at(k));
        relink();
        return;
    }

    // A new value goes into the key's last section, made if missing, after its last value line, so
    // comments and blank lines after the values stay after them; a section without values gets it
    // right after its header line.
    qsizetype section = lastSectionOf(keyPath);
    if (section < 0)
        section = appendSection(keyPath);
    qsizetype insertAt = section + 1;
    for (qsizetype i = section + 1; i < m_entries.size() && m_entries.at(i).kind != Kind::Section; ++i) {
        if (m_entries.at(i).kind == Kind::Value)
            insertAt = i + 1;
    }
    m_entries.insert(insertAt, entry);
    relink();
}

bool TRegHiveDocument::DeleteValue(const QString &keyPath, const QString &name)
{
    bool removed = false;
    // Walking backward keeps removals from shifting entries not yet checked, so every duplicate of
    // the name goes.
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        if (belongsTo(m_entries.at(i), keyPath) &&
            m_entries.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
            m_entries.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        relink();
    return removed;
}
