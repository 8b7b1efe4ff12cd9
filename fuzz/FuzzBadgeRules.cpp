// The badge-check rules as our badge-check component reads them from the
// machine hive, where a site's administrator (or a broken tool) may have
// stored anything: every rule of any value type and data, then a few taps.
// The rules read, or the read is refused with the program's own error naming
// the rule, which the component hands out as its error text. Rules that read
// write back (lists as the documentation shows them, numbers as dwords) to
// rules that read the same. Every tap gets one of the verdicts the rules
// give, the component's verdict is the rules' verdict, and the list of
// disabled badges only ever turns an accepted badge away.

#include "BadgeCheckVerdict.h"
#include "FuzzSupport.h"
#include "RegHiveDocument.h"
#include "unitBadgeRules.h"
#include "unitProxCardData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>

namespace {

const std::array<QString, 6> RuleNames = {QStringLiteral("BitCounts"),     QStringLiteral("FacilityCodes"),
                                          QStringLiteral("MinCardNumber"), QStringLiteral("MaxCardNumber"),
                                          QStringLiteral("CheckParity"),   QStringLiteral("DisabledBadges")};

// The machine hive lives in a folder of this process's own: the rules read
// are the input's, never this machine's.
const QString &MachineHivePath()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tallivex-fuzz-badge-rules-XXXXXX"));
    static const QString path = [] {
        Fuzz::Check(folder.isValid(), "a folder for the machine hive", folder.errorString());
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(folder.path()));
        RegisterBadgeScanComponents();
        return folder.filePath(QStringLiteral("machine.reg"));
    }();
    return path;
}

void WriteHive(const TRegHiveDocument &hive)
{
    QFile file(MachineHivePath());
    Fuzz::Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(hive.ToFileBytes()) >= 0,
                "the machine hive is written", file.errorString());
}

const QString RulesKey = BadgeRulesKey.mid(1);

// One rule's value: mostly what a site stores, now and then any type.
TRegValue ReadValue(Fuzz::TReader &in)
{
    const uint8_t choice = in.Byte();
    switch (choice % 6) {
    case 0:
        return TRegValue{}; // none stored
    case 1:
    case 2:
        return TRegValue::FromString(QString::fromUtf8(in.Take(in.Byte())));
    case 3:
        return TRegValue::FromDWord(in.Word());
    case 4:
        return TRegValue{RegType::ExpandString,
                         TRegValue::FromString(QString::fromUtf8(in.Take(in.Byte()))).Data};
    default:
        return TRegValue{uint32_t(in.Byte() % 12), in.Take(in.Byte() % 16)};
    }
}

template<class T>
QString Joined(const QList<T> &numbers, int base)
{
    QStringList items;
    for (const T number : numbers)
        items << QString::number(number, base);
    return items.join(QStringLiteral(", "));
}

bool operator==(const TBadgeRuleSet &a, const TBadgeRuleSet &b)
{
    return a.BitCounts == b.BitCounts && a.FacilityCodes == b.FacilityCodes &&
           a.MinCardNumber == b.MinCardNumber && a.MaxCardNumber == b.MaxCardNumber &&
           a.CheckParity == b.CheckParity && a.DisabledBadges == b.DisabledBadges;
}

QString Described(const TBadgeRuleSet &rules)
{
    return QStringLiteral(
               "bit counts [%1], facility codes [%2], card numbers %3 to %4, parity %5, disabled [%6]")
        .arg(Joined(rules.BitCounts, 10), Joined(rules.FacilityCodes, 10))
        .arg(rules.MinCardNumber)
        .arg(rules.MaxCardNumber)
        .arg(rules.CheckParity ? QStringLiteral("checked") : QStringLiteral("not checked"),
             Joined(rules.DisabledBadges, 16));
}

TRegHiveDocument Written(const TBadgeRuleSet &rules)
{
    TRegHiveDocument hive(RegistryRoot::LocalMachine);
    hive.SetValue(RulesKey, RuleNames[0], TRegValue::FromString(Joined(rules.BitCounts, 10)));
    hive.SetValue(RulesKey, RuleNames[1], TRegValue::FromString(Joined(rules.FacilityCodes, 10)));
    hive.SetValue(RulesKey, RuleNames[2], TRegValue::FromDWord(rules.MinCardNumber));
    hive.SetValue(RulesKey, RuleNames[3], TRegValue::FromDWord(rules.MaxCardNumber));
    hive.SetValue(RulesKey, RuleNames[4], TRegValue::FromDWord(rules.CheckParity ? 1 : 0));
    hive.SetValue(RulesKey, RuleNames[5], TRegValue::FromString(Joined(rules.DisabledBadges, 16)));
    return hive;
}

bool IsVerdict(int32_t status)
{
    using namespace ProxStatus;
    return status == Unregistered || status == Disabled || status == InvalidRange ||
           status == InvalidFacility || status == InvalidBitCount || status == InvalidParity;
}

void CheckTap(const TBadgeRuleSet &rules, int32_t bitCount, uint64_t cardID, bool throughComponent)
{
    const QString detail =
        QStringLiteral("%1; tap of %2 bits, card %3").arg(Described(rules)).arg(bitCount).arg(cardID, 0, 16);
    const int32_t status = rules.Check(bitCount, cardID);
    Fuzz::Check(IsVerdict(status), "a tap gets one of the rules' verdicts", detail);
    if (throughComponent) {
        const TVerdict verdict = Judge(BadgeRulesProgID, bitCount, cardID);
        Fuzz::Check(verdict.Code == 0 && verdict.Status == status,
                    "the component's verdict is the rules' verdict",
                    detail + QStringLiteral("; component: code %1 status %2 %3")
                                 .arg(verdict.Code)
                                 .arg(verdict.Status)
                                 .arg(verdict.ErrorText));
    }

    TBadgeRuleSet disabled = rules;
    disabled.DisabledBadges.append(cardID);
    const bool accepted = status == ProxStatus::Unregistered || status == ProxStatus::Disabled;
    Fuzz::Check(disabled.Check(bitCount, cardID) == (accepted ? ProxStatus::Disabled : status),
                "disabling a badge turns it away only where the other rules accept it", detail);
    TBadgeRuleSet enabled = rules;
    enabled.DisabledBadges.removeAll(cardID);
    Fuzz::Check(enabled.Check(bitCount, cardID) == (accepted ? ProxStatus::Unregistered : status),
                "a badge that is not disabled is judged by the other rules alone", detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::TReader in(data, size);
    TRegHiveDocument hive(RegistryRoot::LocalMachine);
    hive.CreateKey(RulesKey);
    QStringList stored;
    for (const QString &name : RuleNames) {
        const TRegValue value = ReadValue(in);
        if (value.Type == RegType::None && value.Data.isEmpty())
            continue;
        hive.SetValue(RulesKey, name, value);
        stored << TRegHiveDocument::FormatValue(name, value);
    }
    WriteHive(hive);

    TBadgeRuleSet rules;
    try {
        rules = TBadgeRuleSet::Read();
    } catch (const Exception &error) {
        const QString detail = stored.join(u'\n') + QStringLiteral("\nrefused: ") + error.Message();
        bool named = false;
        for (const QString &name : RuleNames)
            named = named || error.Message().contains(name);
        Fuzz::Check(named, "rules that cannot be read are refused naming the rule", detail);
        const TVerdict verdict = Judge(BadgeRulesProgID, 26, 0x1A2B3C);
        Fuzz::Check(verdict.Code == BadgeRulesUnreadable && verdict.ErrorText == error.Message(),
                    "the component answers unreadable rules with their error", detail);
        return 0;
    }

    WriteHive(Written(rules));
    try {
        Fuzz::Check(TBadgeRuleSet::Read() == rules, "rules written back read the same",
                    stored.join(u'\n') + u'\n' + Described(rules));
    } catch (const Exception &error) {
        Fuzz::Fail("rules written back read", Described(rules) + u'\n' + error.Message());
    }

    for (int tap = 0; tap < 8 && !in.AtEnd(); ++tap) {
        const int32_t bitCount = int8_t(in.Byte());
        const uint64_t cardID = uint64_t(in.Word()) | uint64_t(in.Word()) << 32;
        CheckTap(rules, bitCount, cardID, tap == 0);
    }
    // The badges the rules name, as taps of the bit counts the rules name.
    for (qsizetype i = 0; i < rules.DisabledBadges.size() && i < 4; ++i)
        CheckTap(rules, rules.BitCounts.value(i, 26), rules.DisabledBadges.at(i), false);
    return 0;
}
