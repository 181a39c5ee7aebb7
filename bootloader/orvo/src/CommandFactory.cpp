// The command factory sits above the command families it picks from, so that the
// command base below them never has to know them.
#include "orvo/CommandFactory.h"

#include <memory>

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

const char kGetPropertyUsage[] =
    "  get-property <tag>[<memoryId>]\n"
    "    1                          Bootloader version\n"
    "    2                          Available peripherals\n"
    "    3                          Start of program flash\n"
    "    4                          Size of program flash\n"
    "    5                          Size of flash sector\n"
    "    6                          Blocks in flash array\n"
    "    7                          Available commands\n"
    "    8                          CRC check status\n"
    "    10                         Verify Writes flag\n"
    "    11                         Max supported packet size\n"
    "    12                         Reserved regions\n"
    "    14                         Start of RAM\n"
    "    15                         Size of RAM\n"
    "    16                         System device identification\n"
    "    17                         Flash security state\n"
    "    18                         Unique device identification\n"
    "    19                         FAC support flag\n"
    "    20                         FAC segment size\n"
    "    21                         FAC segment count\n"
    "    22                         Read margin level of program flash\n"
    "    23                         QuadSpi initialization status\n"
    "    24                         Target version\n"
    "    25                         External Memory Attrubutes, memoryId is required.\n";
} // namespace

// Searched in this order; the first exact, case-sensitive match wins.
const CommandEntry g_commandTable[kCommands.size()] = {
    { kCommand_Reset, construct<Reset>, "  reset                        Reset the chip\n", nullptr, 0, "" },
    { kCommand_GetProperty, construct<GetProperty>, kGetPropertyUsage, nullptr, 0, "1=<property>" },
    { kCommand_SetProperty, construct<SetProperty>,
      "  set-property <tag> <value>\n"
      "    10                         Verify Writes flag\n"
      "    22                         Read margin level of program flash\n",
      nullptr, 0, "1=10 22" },
    { kCommand_FlashEraseRegion, construct<FlashEraseRegion>,
      "  flash-erase-region <addr> <byte_count>\n"
      "                               Erase a region of flash\n",
      nullptr, 0, "" },
    { kCommand_FlashEraseAll, construct<FlashEraseAll>,
      "  flash-erase-all [memoryId]   Erase all flash according memoryId, \n"
      "                               excluding protected regions.\n"
      "                               0: Internal Flash Memory 1: QuadSPI 0 Memory\n",
      nullptr, 0, "1=0 1" },
    { kCommand_FlashEraseAllUnsecure, construct<FlashEraseAllUnsecure>,
      "  flash-erase-all-unsecure     Erase all flash, including protected regions\n", nullptr, 0, "" },
    { kCommand_ReadMemory, construct<ReadMemory>,
      "  read-memory <addr> <byte_count> [<file>]\n"
      "                               Read memory and write to file or stdout\n"
      "                                 if no file specified\n",
      "read", 3, "3=<file>" },
    { kCommand_WriteMemory, construct<WriteMemory>,
      "  write-memory <addr> [<file> [byte_count]| {{<hex-data>}}]\n"
      "                               Write memory from file or string of hex values,\n"
      "                                 e.g. data.bin (writes entire file)\n"
      "                                 e.g. data.bin 8 (writes first 8 bytes from file)\n"
      "                                 e.g. \"{{11 22 33 44}}\" (w/quotes)\n"
      "                                 e.g. {{11223344}} (no spaces)\n",
      "write", 0, "2=<file>" },
    { kCommand_FillMemory, construct<FillMemory>,
      "  fill-memory <addr> <byte_count> <pattern> [word | short | byte]\n"
      "                               Fill memory with pattern; size is\n"
      "                                 word (default), short or byte\n",
      nullptr, 0, "4=word short byte" },
    // The help text has never listed receive-sb-file.
    { kCommand_ReceiveSbFile, construct<ReceiveSbFile>, "", "send", 0, "1=<file>" },
    { kCommand_Execute, construct<Execute>,
      "  execute <addr> <arg> <stackpointer>\n"
      "                               Execute at address with arg and stack pointer\n",
      nullptr, 0, "" },
    { kCommand_Call, construct<Call>, "  call <addr> <arg>            Call address with arg\n", nullptr, 0, "" },
    { kCommand_FlashSecurityDisable, construct<FlashSecurityDisable>,
      "  flash-security-disable <key> Flash Security Disable <8-byte-hex-key>,\n"
      "                                 e.g. A5C3E1F7B9D2846E\n",
      nullptr, 0, "" },
    { kCommand_FlashProgramOnce, construct<FlashProgramOnce>,
      "  flash-program-once <index> <byte_count> <data>\n"
      "                               Program Flash Program Once Field \n"
      "                               <index> <byte_cout> <4 or 8-byte-hex>,\n"
      "                                 e.g. 0 4 12345678 \n",
      nullptr, 0, "" },
    { kCommand_FlashReadOnce, construct<FlashReadOnce>,
      "  flash-read-once <index> <byte_count>  \n"
      "                               Read Flash Program Once Field\n",
      nullptr, 0, "" },
    { kCommand_FlashReadResource, construct<FlashReadResource>,
      "  flash-read-resource <addr> <byte_count> <option> [<file>] \n"
      "                               Read Resource from special-purpose\n"
      "                                 non-volatile memory and write to file\n"
      "                                 or stdout if no file specified\n",
      "read", 4, "4=<file>" },
    { kCommand_ConfigureQuadSpi, construct<ConfigureQuadSpi>,
      "  configure-quadspi <flash_id> <addr>\n"
      "                               Apply QuadSpi configuration block at <addr>\n"
      "                                 to QuadSpi memory with ID <flash_id>\n"
      "                                 First QuadSpi memory flash_id=1\n",
      nullptr, 0, "" },
};

const CommandEntry *findCommandEntry(const std::string &word)
{
    for (const CommandEntry &entry : g_commandTable)
    {
        if (word == entry.command.name)
        {
            return &entry;
        }
    }
    return nullptr;
}

Command *Command::create(const string_vector_t *argv)
{
    const CommandEntry *entry = findCommandEntry(argv->at(0));
    if (!entry)
    {
        return nullptr;
    }
    std::unique_ptr<Command> command(entry->construct(*argv));
    return command->init() ? command.release() : nullptr;
}
} // namespace orvo
