/*
 * Implements every TLogging call as one that discards its arguments and calls the protected
 * virtual Unrecorded(), which does nothing by default. A test logger derives from it, overrides
 * the calls it wants to keep, and overrides Unrecorded() to act on all the others. The class holds
 * no state of its own, so it can be created and copied freely by the loggers built on it.
 */
#pragma once

// A TLogging that keeps nothing: test loggers derive from it and override
// only the calls they record. Every call they leave alone goes through
// Unrecorded(), so a logger can still react to it (throw, count).

#include "unitLogging.h"

class TNullLogging : public TLogging
{
protected:
    // Gets no arguments, so an override can tell that some call went unrecorded but not which call
    // or with what text. An override that throws makes the unrecorded call throw too.
    virtual void Unrecorded() {}

public:
    void AuditFailure(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    void AuditSuccess(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    // The name is spelled as the TLogging method it overrides. A different spelling would fail to
    // compile because of `override`.
    void CiriticalException(const QString &, const QString &, const QString &, const QString &,
                            const TExcepInfo &) override
    {
        Unrecorded();
    }
    void CriticalError(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    // Event and the plain Log* calls take the same strings as the rest and are ignored in the same
    // way.
    void Event(const QString &, const QString &, const QString &, const QString &) override { Unrecorded(); }
    void LogCriticalError(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    void LogException(const QString &, const QString &, const QString &, const TExcepInfo &) override
    {
        Unrecorded();
    }
    void LogMessage(const QString &, const QString &, const QString &) override { Unrecorded(); }
    void LogMethodEntry(const QString &, const QString &) override { Unrecorded(); }
    void LogMethodExit(const QString &, const QString &) override { Unrecorded(); }
    void LogRecoverableError(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    // The numeric variants differ only in their last argument; that number is ignored along with
    // the strings.
    void LogStandardCriticalError(const QString &, const QString &, const QString &, int32_t) override
    {
        Unrecorded();
    }
    void LogStandardRecoverableError(const QString &, const QString &, const QString &, int32_t) override
    {
        Unrecorded();
    }
    void StandardCriticalError(const QString &, const QString &, const QString &, const QString &,
                               int32_t) override
    {
        Unrecorded();
    }
    void Warning(const QString &, const QString &, const QString &, const QString &) override
    {
        Unrecorded();
    }
    void WarningException(const QString &, const QString &, const QString &, const QString &,
                          const TExcepInfo &) override
    {
        Unrecorded();
    }
    // Four overloads, one for each exception type, with or without extra text; each is matched by
    // its own signature and ends up in Unrecorded().
    void LogPlatformCriticalError(const QString &, const QString &, const QString &,
                                  const Exception &) override
    {
        Unrecorded();
    }
    void LogPlatformCriticalError(const QString &, const QString &, const QString &,
                                  const EOleException &) override
    {
        Unrecorded();
    }
    void LogPlatformCriticalError(const QString &, const QString &, const QString &, const Exception &,
                                  const QString &) override
    {
        Unrecorded();
    }
    void LogPlatformCriticalError(const QString &, const QString &, const QString &, const EOleException &,
                                  const QString &) override
    {
        Unrecorded();
    }
    // The recoverable overloads mirror the critical ones above, type by type.
    void LogPlatformRecoverableError(const QString &, const QString &, const QString &,
                                     const Exception &) override
    {
        Unrecorded();
    }
    void LogPlatformRecoverableError(const QString &, const QString &, const QString &,
                                     const EOleException &) override
    {
        Unrecorded();
    }
    void LogPlatformRecoverableError(const QString &, const QString &, const QString &, const Exception &,
                                     const QString &) override
    {
        Unrecorded();
    }
    void LogPlatformRecoverableError(const QString &, const QString &, const QString &, const EOleException &,
                                     const QString &) override
    {
        Unrecorded();
    }
    // WaitLogDump goes through Unrecorded() as well, so a logger that throws there also throws
    // when waiting for a dump.
    void WaitLogDump() override { Unrecorded(); }
};
