#include "CtlCommand.h"

// Each command lives in a file of its own; this table is the one list of them.
// Keep it in the order `tallivexctl --help` shows.

int RunHashCommand(const QStringList &arguments);
int RunConfigCommand(const QStringList &arguments);

const std::vector<CtlCommand> &AllCtlCommands()
{
    static const std::vector<CtlCommand> commands = {
        {QStringLiteral("hash"), QStringLiteral("Digest stdin with the hash class of a hash ID"), &RunHashCommand},
        {QStringLiteral("config"), QStringLiteral("Show every setting of the configuration store"), &RunConfigCommand},
    };
    return commands;
}
