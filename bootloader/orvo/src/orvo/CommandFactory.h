// The command table: one row per command, holding everything about a command that
// lives outside its class. The factory builds commands from it, the driver prints
// its help text and names its progress phases from it, and the bash completion is
// tested against it, so a new command is one class and one row.
#ifndef ORVO_COMMANDFACTORY_H
#define ORVO_COMMANDFACTORY_H

#include <cstddef>

#include "orvo/Command.h"
#include "orvo/Protocol.h"

namespace orvo
{
struct CommandEntry
{
    // Tag, mask and the word the user types.
    const cmd_t &command;
    // A new, unchecked command from the words; Command::create runs its init().
    Command *(*construct)(const string_vector_t &argv);
    // The command's entry in the help text, exactly as printed; empty for a
    // command the help does not list.
    const char *usage;
    // The progress line's name for the data phase, or null for a command whose
    // data phase is too short to show one.
    const char *progressPhase;
    // The word count at which the command names no output file and dumps the
    // data on standard output instead; 0 when it never does.
    size_t dumpWordCount;
    // What the bash completion offers for each argument: "position=candidates"
    // entries separated by ';', the candidates being words separated by blanks,
    // "<file>" for file names or "<property>" for the property names. Arguments
    // not listed are completed with nothing.
    const char *completion;
};

// In the order the factory matches the words and the help text lists the commands;
// one row per command of the protocol's table (a row short does not compile, as
// a command has no default).
extern const CommandEntry g_commandTable[kCommands.size()];

// The row of the command word, or null.
const CommandEntry *findCommandEntry(const std::string &word);
} // namespace orvo

#endif
