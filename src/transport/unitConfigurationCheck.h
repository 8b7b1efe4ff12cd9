#pragma once

#include "RegHiveDocument.h"

#include <QList>
#include <QString>
#include <functional>

// The check of the configuration store that `tallivexctl config check` runs:
// it reads every setting through the same accessors the programs use, and
// names each problem once, with what the store holds and what to set there.

struct TConfigurationProblem
{
    enum class TSeverity
    {
        Error,  // a program fails with this store (or a part of it never works)
        Warning // the programs run, but not as the store seems to mean
    };

    TSeverity Severity = TSeverity::Error;
    // The key ("HKEY_LOCAL_MACHINE\SOFTWARE\...") or, for a hive file itself,
    // the file's path.
    QString Where;
    // The value's name ("@" for the key's unnamed value), "line N" for a line
    // of a hive file, or empty for the file as a whole.
    QString Name;
    // What the store holds, as a line of the hive file, or what is missing.
    QString Found;
    // What goes wrong with it.
    QString Problem;
    // What to set: lines of the hive file to write under Where, or what to do.
    QString Set;
};

// What a hive file looked like to the check.
struct TConfigurationHive
{
    RegistryRoot Root = RegistryRoot::LocalMachine;
    QString Path;
    QString State; // "present", "missing", "not readable" or "unusable"
};

struct TConfigurationCheckResult
{
    QList<TConfigurationHive> Hives;
    QList<TConfigurationProblem> Problems;

    int ErrorCount() const;
    int WarningCount() const;
};

// How the check tries the badge-check component the store names: creates it
// by its ProgID and checks one badge with it, as a tap does; raises what goes
// wrong. Only the programs that take taps know the component's interfaces;
// without a probe the check creates the object by its ProgID and no more.
using TBadgeCheckProbe = std::function<void(const QString &ProgID)>;

// Runs the whole check. The codec registries must be filled and the
// components the programs register must be registered first.
TConfigurationCheckResult CheckConfiguration(const TBadgeCheckProbe &BadgeCheckProbe = {});

// The sentence that error messages about the configuration end with.
QString ConfigurationCheckHint();
