// The reference server's side of a request: any line, for every protocol
// version (the input's first byte picks it), split in the version's layout,
// its payload decoded with the connection's key, and the parameter text read
// the way the commands read it. Refusals are the server's own errors, which
// it answers with an "ERROR:" reply.

#include "BadgeCommands.h"
#include "CommaText.h"
#include "FuzzSupport.h"
#include "WireProtocol.h"
#include "unitProtectedText.h"
#include "unitTQVUser.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 6> Protocols = {100, 101, 200, 202, 203, 300};
// What the seeds were made with: the key servers below 3.0 share with their
// clients, the MD5 hash ID and this connection data.
const QString HashID = QStringLiteral("{A439AF92-98CD-4C20-83AC-5FD12308F51A}");
const QByteArray ConnectionData = QByteArrayLiteral("0123456789ABCDEF0123456789ABCDEF");

const WireProtocol::TCommunicationsTypes &Types()
{
    static const WireProtocol::TCommunicationsTypes types;
    return types;
}

// The parameter text as the commands read it.
void ReadParameters(const QString &parameters)
{
    TQVUser user(parameters);
    user.GetQVUserInfo();
    QString oldRecord;
    QString newRecord;
    if (BadgeText::SplitEditParameters(parameters, oldRecord, newRecord)) {
        Fuzz::Check(oldRecord.size() + 1 + newRecord.size() == parameters.size(), "EDIT splits at one space");
        TQVUser(oldRecord).GetQVUserInfo();
        TQVUser(newRecord).GetQVUserInfo();
    }
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    values.Value(QStringLiteral("ID_SCH"));

    const qsizetype comma = parameters.indexOf(QLatin1Char(','));
    const BadgeText::TNamePattern pattern(parameters.mid(comma + 1));
    for (const QString &name : {QStringLiteral("CORP/jsmith"), parameters.left(64)})
        pattern.Matches(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Fuzz::InitCodecs();
    const uint32_t protocol = Protocols[data[0] % Protocols.size()];
    const QByteArray line = Fuzz::Bytes(data + 1, size - 1);

    try {
        const WireProtocol::TRequest request = WireProtocol::ParseRequestLine(line, protocol);
        Fuzz::Check(!request.Command.isEmpty(), "a request names its command");
        const QByteArray connectionData = protocol == 100 ? QByteArray() : ConnectionData;
        const WireProtocol::TSession session(
            protocol, Types().Find(request.CommunicationsType),
            WireProtocol::TransportKey(protocol, StoredKeyPassphrase, HashID, connectionData));
        ReadParameters(session.DecodeParameters(request.Command, request.Payload));
    } catch (const Exception &) {
    }
    return 0;
}
