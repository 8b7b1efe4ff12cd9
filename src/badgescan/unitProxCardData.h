#pragma once

// The badge-check component: the workstation's judge of a tapped badge. The
// window creates it afresh for every tap, by the ProgID stored as "factory"
// under HKEY_LOCAL_MACHINE\SOFTWARE\Brindlecor\Tessaroline\ZUM, and uses it
// in this order:
//
//   ICardDataFactory::CreateProxData      a prox-data object
//   IProxData::LookupProxCard             the check: 0 and a status object,
//                                         or a non-zero code
//   IProxData::GetErrorText               the text of a non-zero code
//   IProxStatus::Status                   the verdict (TProxStatus)
//
// The object the ProgID creates offers ICardDataFactory. We ship one
// (TBadgeRules, unitBadgeRules.h); a site's own may be a shared library
// (os/ComLibraryAbi.h) whose object implements these interfaces. Such a
// library is built against this header with the same compiler family and
// the same major version of Qt, since texts cross as QString. Any operation
// may raise; what the window does then is its business.

#include <QString>
#include <cstdint>
#include <memory>

// The verdicts, and what the window does with each.
namespace ProxStatus {
constexpr int32_t Unregistered = 0;     // looks the badge up
constexpr int32_t Unauthenticated = 1;  // looks the badge up
constexpr int32_t Authenticated = 2;    // looks the badge up
constexpr int32_t Disabled = 3;         // tells the user "Badge Disabled:"
constexpr int32_t Other = 4;            // looks the badge up (as any value outside 0 to 8)
constexpr int32_t InvalidRange = 5;     // tells the user: number outside the valid range
constexpr int32_t InvalidFacility = 6;  // tells the user: facility code not accepted
constexpr int32_t InvalidBitCount = 7;  // tells the user: wrong type of badge for this reader
constexpr int32_t InvalidParity = 8;    // tells the user: damaged or tampered with
} // namespace ProxStatus

class IProxStatus
{
public:
    virtual ~IProxStatus() = default;
    virtual int32_t Status() = 0;
};

class IProxData
{
public:
    virtual ~IProxData() = default;
    // Checks one tap: the reader's bit count and the card ID with every bit
    // the reader read (parity bits included). Returns 0 and sets Status, or
    // a non-zero code.
    virtual int32_t LookupProxCard(int32_t BitCount, uint64_t CardID, std::shared_ptr<IProxStatus> &Status) = 0;
    // The text of a code LookupProxCard returned.
    virtual QString GetErrorText(int32_t Code) = 0;
};

class ICardDataFactory
{
public:
    virtual ~ICardDataFactory() = default;
    virtual std::shared_ptr<IProxData> CreateProxData() = 0;
};

// Creates the component registered (or configured as a library) under the
// ProgID. Raises what the creation raises, and EIntfCastError when the
// object is no badge-check component.
std::shared_ptr<ICardDataFactory> CreateCardDataFactory(const QString &ProgID);
