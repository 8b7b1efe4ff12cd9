#include "CtlCommand.h"

// Each command lives in a file of its own; this table is the one list of them.
// Keep it in the order `tallivexctl --help` shows.

const std::vector<CtlCommand> &AllCtlCommands()
{
    static const std::vector<CtlCommand> commands = {
    };
    return commands;
}
