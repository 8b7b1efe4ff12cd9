#pragma once

#include "ComObjects.h"

#include <QUuid>
#include <cstdint>

// The event sink of a subscriber to the badge reader: told of scans and of
// the reader being attached or detached. A sink that fails raises
// EOleException at the call site, as a failing HRESULT would.
class ITallivexReaderEvents : public virtual IComObject
{
public:
    virtual void OnConnected() = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnTallivexRead(int32_t bitCount, uint64_t cardId) = 0;
};

inline const QUuid IID_ITallivexReaderEvents =
    QUuid(QStringLiteral("{551DAB63-BD66-462F-B964-E1ADC3CAF2FA}"));

// The sink's interface on the D-Bus session bus, for sinks in other processes.
namespace ReaderEventsDBus {
inline const QString Interface = QStringLiteral("com.brindlecor.Tallivex.ITallivexReaderEvents");
// How long a caller waits for a sink to answer.
constexpr int CallTimeoutMs = 3000;
} // namespace ReaderEventsDBus
