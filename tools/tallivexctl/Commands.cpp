/*
 * Collects the entry points of all tallivexctl subcommands into one table of name, one-line
 * description and handler. Each Run*Command receives its own argument list and returns the process
 * exit code. The table is built on the first call and handed out by reference afterwards. Its
 * order is the order in which the help lists the commands.
 */
#include "CtlCommand.h"

// Each command lives in a file of its own; this table is the one list of them.
// Keep it in the order `tallivexctl --help` shows.

int RunHashCommand(const QStringList &arguments);
int RunConfigCommand(const QStringList &arguments);
int RunEncodeCommand(const QStringList &arguments);
int RunDecodeCommand(const QStringList &arguments);
int RunCommTypeCommand(const QStringList &arguments);
int RunCommTypesCommand(const QStringList &arguments);
int RunProtectCommand(const QStringList &arguments);
int RunUnprotectCommand(const QStringList &arguments);
int RunStoreKeyCommand(const QStringList &arguments);
int RunServerVersionCommand(const QStringList &arguments);
int RunLookupCommand(const QStringList &arguments);
int RunEnrollCommand(const QStringList &arguments);
int RunDeleteCommand(const QStringList &arguments);
int RunSearchCommand(const QStringList &arguments);
int RunPinResetCommand(const QStringList &arguments);
int RunSchedulesCommand(const QStringList &arguments);
int RunImportCommand(const QStringList &arguments);
int RunExportCommand(const QStringList &arguments);
int RunSessionCommand(const QStringList &arguments);
int RunReaderCommand(const QStringList &arguments);
int RunMessagesCommand(const QStringList &arguments);

// A new command needs its Run function declared above and one entry added to this table at the
// position it should take in the help listing.
const std::vector<CtlCommand> &AllCtlCommands()
{
    // As a function-local static, the vector is built once on first use, and initialising it is
    // thread-safe under C++11 rules.
    static const std::vector<CtlCommand> commands = {
        {QStringLiteral("hash"), QStringLiteral("Digest stdin with the hash class of a hash ID"),
         &RunHashCommand},
        {QStringLiteral("config"), QStringLiteral("Show the configuration store, or check it for problems"),
         &RunConfigCommand},
        {QStringLiteral("encode"), QStringLiteral("Encode stdin through the payload pipeline"),
         &RunEncodeCommand},
        {QStringLiteral("decode"), QStringLiteral("Decode a captured payload back to its bytes"),
         &RunDecodeCommand},
        {QStringLiteral("comm-type"),
         QStringLiteral("Communications type of an encryption and compression pair"), &RunCommTypeCommand},
        {QStringLiteral("comm-types"), QStringLiteral("List every pair with its communications type"),
         &RunCommTypesCommand},
        {QStringLiteral("protect"), QStringLiteral("Protect a text as for servers below version 201"),
         &RunProtectCommand},
        {QStringLiteral("unprotect"), QStringLiteral("Unprotect a protected text"), &RunUnprotectCommand},
        {QStringLiteral("store-key"),
         QStringLiteral("Protect a transport key for the Key value, or store it"), &RunStoreKeyCommand},
        {QStringLiteral("server-version"), QStringLiteral("Protocol version of the configured badge server"),
         &RunServerVersionCommand},
        {QStringLiteral("lookup"), QStringLiteral("Look a badge up on the badge server"), &RunLookupCommand},
        {QStringLiteral("enroll"), QStringLiteral("Assign a badge to a Windows user and domain"),
         &RunEnrollCommand},
        {QStringLiteral("delete"), QStringLiteral("Remove the enrolment of badges"), &RunDeleteCommand},
        {QStringLiteral("search"), QStringLiteral("List enrolled users by name"), &RunSearchCommand},
        {QStringLiteral("pin-reset"),
         QStringLiteral("Remove the PIN of a badge so that its user enrols again"), &RunPinResetCommand},
        {QStringLiteral("schedules"),
         QStringLiteral("Temporary badge schedules: list, add, set, attach badges ..."),
         &RunSchedulesCommand},
        {QStringLiteral("import"), QStringLiteral("Enrol the badges of a CSV file"), &RunImportCommand},
        {QStringLiteral("export"), QStringLiteral("Write every enrolment as CSV"), &RunExportCommand},
        {QStringLiteral("session"), QStringLiteral("What the badge-scanning hand-over sees in this session"),
         &RunSessionCommand},
        {QStringLiteral("reader"), QStringLiteral("Queue badge taps and reader state, or watch them"),
         &RunReaderCommand},
        {QStringLiteral("messages"), QStringLiteral("Instances and pending messages of the message server"),
         &RunMessagesCommand},
    };
    // Returned by const reference, so every caller reads the same vector without copying it.
    return commands;
}
