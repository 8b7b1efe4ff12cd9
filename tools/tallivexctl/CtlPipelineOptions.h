#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The command line of encode and decode: the two method names, the key and
// the variant of the payload pipeline.
struct CtlPipelineOptions
{
    QString encryption;
    QString compression;
    QString key;         // as typed
    QByteArray keyBytes; // the key as byte text (ANSI code page)
    bool utf16 = false;
};

// Parses the options of command `name` (with --help, which shows
// `description`). Returns true when the command should go on; otherwise
// exitCode says how to end, and any error has been printed.
bool ParsePipelineOptions(const QString &name, const QString &description, const QStringList &arguments,
                          CtlPipelineOptions &options, int &exitCode);
