// The command factory sits above the command families it picks from, so that the
// command base below them never has to know them.
#include <memory>

#include "orvo/Command.h"
#include "orvo/ControlCommands.h"
#include "orvo/MemoryCommands.h"
#include "orvo/PropertyCommands.h"

namespace orvo
{
namespace
{
template <typename T>
Command *construct(const string_vector_t &argv)
{
    return new T(argv);
}

struct CommandFactoryEntry
{
    const char *name;
    Command *(*construct)(const string_vector_t &argv);
};

// Searched in this order; the first exact, case-sensitive match wins.
const CommandFactoryEntry kFactoryTable[] = {
    { kCommand_Reset.name, construct<Reset> },
    { kCommand_GetProperty.name, construct<GetProperty> },
    { kCommand_SetProperty.name, construct<SetProperty> },
    { kCommand_FlashEraseRegion.name, construct<FlashEraseRegion> },
    { kCommand_FlashEraseAll.name, construct<FlashEraseAll> },
    { kCommand_FlashEraseAllUnsecure.name, construct<FlashEraseAllUnsecure> },
    { kCommand_ReadMemory.name, construct<ReadMemory> },
    { kCommand_WriteMemory.name, construct<WriteMemory> },
    { kCommand_FillMemory.name, construct<FillMemory> },
    { kCommand_ReceiveSbFile.name, construct<ReceiveSbFile> },
    { kCommand_Execute.name, construct<Execute> },
    { kCommand_Call.name, construct<Call> },
    { kCommand_FlashSecurityDisable.name, construct<FlashSecurityDisable> },
    { kCommand_FlashProgramOnce.name, construct<FlashProgramOnce> },
    { kCommand_FlashReadOnce.name, construct<FlashReadOnce> },
    { kCommand_FlashReadResource.name, construct<FlashReadResource> },
    { kCommand_ConfigureQuadSpi.name, construct<ConfigureQuadSpi> },
};
} // namespace

Command *Command::create(const string_vector_t *argv)
{
    const std::string &word = argv->at(0);
    for (const CommandFactoryEntry &entry : kFactoryTable)
    {
        if (word == entry.name)
        {
            std::unique_ptr<Command> command(entry.construct(*argv));
            return command->init() ? command.release() : nullptr;
        }
    }
    return nullptr;
}
} // namespace orvo
