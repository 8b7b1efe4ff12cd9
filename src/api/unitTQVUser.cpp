/*
 * Reads and writes the record text of one user. The constructor scans the text once into an array
 * of values indexed by Key, then copies them into fields, deriving the domain and the product name
 * from each other when one is missing. Passwords are kept as single-byte QByteArray buffers that
 * ownCopy fills and wipe empties, so each record holds one copy it can zero. GetQVUserInfo writes
 * the fields back in Key order, one CR LF line each.
 */
#include "unitTQVUser.h"

#include "AnsiCodePage.h"

#include <QStringView>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Record keys in the order the record text is written.
enum Key : int
{
    // This order indexes KeyNames and is the order GetQVUserInfo writes; KeyCount must stay last
    // because it sizes every per-key array.
    KeyBadgeID,
    KeyQVName,
    KeyNTName,
    KeyNTDomain,
    KeyNTPassword,
    KeyNDSName,
    KeyNDSTree,
    KeyNDSPassword,
    KeyTapTypeInfo,
    KeyBitCount,
    KeyQVID,
    KeyPinData,
    KeyPinTime,
    KeySID,
    KeyCount
};

constexpr std::array<QLatin1StringView, KeyCount> KeyNames = {
    QLatin1StringView("badgeid"),  QLatin1StringView("qvuser"),      QLatin1StringView("ntname"),
    QLatin1StringView("ntdomain"), QLatin1StringView("ntpassword"),  QLatin1StringView("ndsname"),
    QLatin1StringView("ndstree"),  QLatin1StringView("ndspassword"), QLatin1StringView("taptypeinfo"),
    QLatin1StringView("bc"),       QLatin1StringView("id"),          QLatin1StringView("pin"),
    QLatin1StringView("pt"),       QLatin1StringView("sid"),
};

int keyOf(QStringView name)
{
    for (int k = 0; k < KeyCount; ++k) {
        // Whole-name, case-insensitive match: "BadgeID" finds KeyBadgeID, while "badge" and
        // "badgeid2" find nothing and give -1.
        if (name.size() == KeyNames[k].size() && name.compare(KeyNames[k], Qt::CaseInsensitive) == 0)
            return k;
    }
    return -1;
}

// The value of each key from the first line that names it. A line ends at
// CR LF, CR or LF; a line without "=" names nothing.
std::array<QStringView, KeyCount> readValues(QStringView text)
{
    std::array<QStringView, KeyCount> values{};
    std::array<bool, KeyCount> seen{};
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        qsizetype eq = -1;
        while (end < size) {
            const char16_t c = text[end].unicode();
            if (c == u'\r' || c == u'\n')
                break;
            // Only the first '=' splits, so "pin=a=b" gives key pin and value "a=b".
            if (c == u'=' && eq < 0)
                eq = end;
            ++end;
        }
        if (eq >= 0) {
            // The key part is not trimmed, so " badgeid=5" names no key; unknown names are skipped
            // the same way.
            const int k = keyOf(text.mid(start, eq - start));
            if (k >= 0 && !seen[k]) {
                seen[k] = true;
                values[k] = text.mid(eq + 1, end - eq - 1);
            }
        }
        // Stepping over the LF of a CR LF pair keeps the next scan from starting on it; an empty
        // line would have no '=' and be passed over anyway.
        if (end < size && text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return values;
}

// The bit count is read as the decimal number "0" followed by the value, so
// only plain digits count; signs, hexadecimal and overflow give 0.
int32_t bitCountOf(QStringView value)
{
    // A 64-bit sum lets the check below see a value past the int32 limit before it wraps.
    // Examples: "007" gives 7, an empty value gives 0, and "2147483648" gives 0.
    int64_t result = 0;
    for (const QChar c : value) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return 0;
        result = result * 10 + (c.unicode() - u'0');
        if (result > std::numeric_limits<int32_t>::max())
            return 0;
    }
    return static_cast<int32_t>(result);
}

void wipe(QByteArray &bytes)
{
    // The record never shares its password buffers, so zeroing here reaches
    // the only copy without a detach.
    if (!bytes.isEmpty() && bytes.isDetached())
        std::memset(bytes.data(), 0, static_cast<size_t>(bytes.size()));
    bytes = QByteArray();
}

QByteArray ownCopy(const QByteArray &bytes)
{
    // The pointer-and-size constructor copies the bytes, so the result never shares the argument's
    // buffer.
    return QByteArray(bytes.constData(), bytes.size());
}

void appendLine(QString &text, QLatin1StringView key, const QString &value)
{
    // An empty field writes no line; read back it is empty again, so nothing is lost.
    if (value.isEmpty())
        return;
    text += key;
    text += QLatin1Char('=');
    // A line end inside a value would start a line of its own, which the
    // reader would take as another key; one-line values lose nothing here.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'))) {
        for (const QChar c : value) {
            if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
                text += c;
        }
    } else {
        text += value;
    }
    text += QLatin1String("\r\n");
}

} // namespace

TQVUser::TQVUser(const QString &text)
{
    if (text.isEmpty())
        return;
    const std::array<QStringView, KeyCount> values = readValues(text);

    f_BadgeID = values[KeyBadgeID].toString();
    f_QVName = values[KeyQVName].toString();
    f_NTName = values[KeyNTName].toString();
    f_NTDomain = values[KeyNTDomain].toString();
    // Example: qvuser=CORP/alice without ntdomain gives the domain CORP; a name without '/'
    // becomes the whole domain.
    if (f_NTDomain.isEmpty() && !f_QVName.isEmpty()) {
        const qsizetype slash = f_QVName.indexOf(QLatin1Char('/'));
        f_NTDomain = slash < 0 ? f_QVName : f_QVName.left(slash);
    }
    // The step above needs a product name, so this fills one only when ntdomain and ntname were
    // given and qvuser was not: CORP and alice give CORP/alice.
    if (!f_NTDomain.isEmpty() && !f_NTName.isEmpty() && f_QVName.isEmpty())
        f_QVName = f_NTDomain + QLatin1Char('/') + f_NTName;

    if (!values[KeyNTPassword].isEmpty())
        f_NTPassword = AnsiCodePage::FromUnicode(values[KeyNTPassword].toString());
    f_NDSName = values[KeyNDSName].toString();
    f_NDSTree = values[KeyNDSTree].toString();
    if (!values[KeyNDSPassword].isEmpty())
        f_NDSPassword = AnsiCodePage::FromUnicode(values[KeyNDSPassword].toString());

    // A missing bc line reads as an empty value, so the count is 0.
    f_BitCount = bitCountOf(values[KeyBitCount]);

    f_TapTypeInfo = values[KeyTapTypeInfo].toString();
    f_QVID = values[KeyQVID].toString();
    f_PinData = values[KeyPinData].toString();
    f_PinTime = values[KeyPinTime].toString();
    f_SID = values[KeySID].toString();
}

// Passwords go through ownCopy so that the two records never share a buffer and each can zero its
// own.
TQVUser::TQVUser(const TQVUser &other)
    : TObject(other), f_NTName(other.f_NTName), f_NTDomain(other.f_NTDomain), f_BadgeID(other.f_BadgeID),
      f_NDSName(other.f_NDSName), f_NTPassword(ownCopy(other.f_NTPassword)), f_NDSTree(other.f_NDSTree),
      f_QVName(other.f_QVName), f_NDSPassword(ownCopy(other.f_NDSPassword)),
      f_TapTypeInfo(other.f_TapTypeInfo), f_BitCount(other.f_BitCount), f_QVID(other.f_QVID),
      f_PinTime(other.f_PinTime), f_PinData(other.f_PinData), f_SID(other.f_SID)
{}

// The password buffers are taken with exchange, which leaves other with empty arrays, so its later
// wipe touches nothing this record holds.
TQVUser::TQVUser(TQVUser &&other) noexcept
    : TObject(other), f_NTName(std::move(other.f_NTName)), f_NTDomain(std::move(other.f_NTDomain)),
      f_BadgeID(std::move(other.f_BadgeID)), f_NDSName(std::move(other.f_NDSName)),
      f_NTPassword(std::exchange(other.f_NTPassword, QByteArray())), f_NDSTree(std::move(other.f_NDSTree)),
      f_QVName(std::move(other.f_QVName)), f_NDSPassword(std::exchange(other.f_NDSPassword, QByteArray())),
      f_TapTypeInfo(std::move(other.f_TapTypeInfo)), f_BitCount(other.f_BitCount),
      f_QVID(std::move(other.f_QVID)), f_PinTime(std::move(other.f_PinTime)),
      f_PinData(std::move(other.f_PinData)), f_SID(std::move(other.f_SID))
{}

TQVUser &TQVUser::operator=(const TQVUser &other)
{
    if (this != &other) {
        // The copy is built first, so a throwing copy leaves this record as it was; the move then
        // wipes the old passwords.
        TQVUser copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TQVUser &TQVUser::operator=(TQVUser &&other) noexcept
{
    if (this != &other) {
        // Zeroes the passwords being replaced before their buffers are released.
        WipePasswords();
        f_NTName = std::move(other.f_NTName);
        f_NTDomain = std::move(other.f_NTDomain);
        f_BadgeID = std::move(other.f_BadgeID);
        f_NDSName = std::move(other.f_NDSName);
        f_NTPassword = std::exchange(other.f_NTPassword, QByteArray());
        f_NDSTree = std::move(other.f_NDSTree);
        f_QVName = std::move(other.f_QVName);
        f_NDSPassword = std::exchange(other.f_NDSPassword, QByteArray());
        f_TapTypeInfo = std::move(other.f_TapTypeInfo);
        f_BitCount = other.f_BitCount;
        f_QVID = std::move(other.f_QVID);
        f_PinTime = std::move(other.f_PinTime);
        f_PinData = std::move(other.f_PinData);
        f_SID = std::move(other.f_SID);
    }
    return *this;
}

TQVUser::~TQVUser()
{
    WipePasswords();
}

void TQVUser::WipePasswords()
{
    wipe(f_NTPassword);
    wipe(f_NDSPassword);
}

void TQVUser::SetNTPassword(const QByteArray &password)
{
    // The old bytes are zeroed first; the record then holds its own copy, never the caller's
    // buffer.
    wipe(f_NTPassword);
    f_NTPassword = ownCopy(password);
}

void TQVUser::SetNDSPassword(const QByteArray &password)
{
    wipe(f_NDSPassword);
    f_NDSPassword = ownCopy(password);
}

QString TQVUser::GetQVUserInfo()
{
    if (!f_NTDomain.isEmpty() && !f_NTName.isEmpty() && f_QVName.isEmpty())
        f_QVName = f_NTDomain + QLatin1Char('/') + f_NTName;

    QString text;
    // Room for the values plus 128 characters; the key names, '=' signs and CR LF pairs of all 14
    // lines take 127 of them.
    text.reserve(f_BadgeID.size() + f_QVName.size() + f_NTName.size() + f_NTDomain.size() + f_NDSName.size() +
                 f_NDSTree.size() + f_TapTypeInfo.size() + f_QVID.size() + f_PinData.size() +
                 f_PinTime.size() + f_SID.size() + f_NTPassword.size() + f_NDSPassword.size() + 128);
    appendLine(text, KeyNames[KeyBadgeID], f_BadgeID);
    appendLine(text, KeyNames[KeyQVName], f_QVName);
    appendLine(text, KeyNames[KeyNTName], f_NTName);
    appendLine(text, KeyNames[KeyNTDomain], f_NTDomain);
    // The password bytes are turned back into text through the same code page the constructor
    // used.
    appendLine(text, KeyNames[KeyNTPassword], AnsiCodePage::ToUnicode(f_NTPassword));
    appendLine(text, KeyNames[KeyNDSName], f_NDSName);
    appendLine(text, KeyNames[KeyNDSTree], f_NDSTree);
    appendLine(text, KeyNames[KeyNDSPassword], AnsiCodePage::ToUnicode(f_NDSPassword));
    appendLine(text, KeyNames[KeyTapTypeInfo], f_TapTypeInfo);
    // The bit count line is always there.
    text += KeyNames[KeyBitCount];
    text += QLatin1Char('=');
    text += QString::number(f_BitCount);
    text += QLatin1String("\r\n");
    appendLine(text, KeyNames[KeyQVID], f_QVID);
    appendLine(text, KeyNames[KeyPinData], f_PinData);
    appendLine(text, KeyNames[KeyPinTime], f_PinTime);
    appendLine(text, KeyNames[KeySID], f_SID);
    return text;
}
