// Commands built from typed values against the same commands built by the factory
// from the words a user types: the packet on the wire must not tell them apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Process.h"
#include "ScriptedPacketizer.h"
#include "orvo/CommandFactory.h"
#include "orvo/ControlCommands.h"
#include "orvo/MemoryCommands.h"
#include "orvo/PropertyCommands.h"

using namespace orvo;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace
{
typedef std::vector<uint8_t> bytes_t;

// The data files the file commands name; 40 bytes, so the announced size shows.
struct Files
{
    TempDir dir;
    std::string image = dir.file("image.bin");
    std::string output = dir.file("out.bin");

    Files() { testsupport::writeFile(image, std::string(40, 'x')); }
};

struct TypedCase
{
    const char *what;
    std::function<Command *(const Files &)> typed;
    std::function<string_vector_t(const Files &)> words;
};

// What a command puts on the wire before any data phase: its command packets.
// A generic response that is no acceptance stops every command there.
std::vector<bytes_t> commandPackets(Command &command)
{
    ScriptedPacketizer packetizer;
    packetizer.queueResponse(kCommandTag_GenericResponse, { static_cast<uint32_t>(kStatusMemoryRangeInvalid), 0 });
    command.sendTo(packetizer);
    std::vector<bytes_t> packets;
    for (const ScriptedPacketizer::WrittenPacket &packet : packetizer.writtenOfType(kPacketType_Command))
    {
        packets.push_back(packet.bytes);
    }
    return packets;
}

const TypedCase kTypedCases[] = {
    { "flash-erase-region", [](const Files &) { return new FlashEraseRegion(0x8000, 4096); },
      [](const Files &) { return string_vector_t{ "flash-erase-region", "0x8000", "4096" }; } },
    { "flash-erase-all", [](const Files &) { return new FlashEraseAll(); },
      [](const Files &) { return string_vector_t{ "flash-erase-all" }; } },
    { "flash-erase-all 1", [](const Files &) { return new FlashEraseAll(1); },
      [](const Files &) { return string_vector_t{ "flash-erase-all", "1" }; } },
    { "flash-erase-all-unsecure", [](const Files &) { return new FlashEraseAllUnsecure(); },
      [](const Files &) { return string_vector_t{ "flash-erase-all-unsecure" }; } },
    { "read-memory to a file", [](const Files &f) { return new ReadMemory(0xFFFFFFF0, 16, f.output); },
      [](const Files &f) { return string_vector_t{ "read-memory", "0xFFFFFFF0", "16", f.output }; } },
    { "read-memory as a dump", [](const Files &) { return new ReadMemory(0, 0xFFFFFFFF); },
      [](const Files &) { return string_vector_t{ "read-memory", "0", "0xFFFFFFFF" }; } },
    { "write-memory whole file", [](const Files &f) { return new WriteMemory(0x1000, f.image); },
      [](const Files &f) { return string_vector_t{ "write-memory", "0x1000", f.image }; } },
    { "write-memory first bytes", [](const Files &f) { return new WriteMemory(0x1000, f.image, 8); },
      [](const Files &f) { return string_vector_t{ "write-memory", "0x1000", f.image, "8" }; } },
    { "fill-memory word", [](const Files &) { return new FillMemory(0x2000, 16, 0x12345678); },
      [](const Files &) { return string_vector_t{ "fill-memory", "0x2000", "16", "0x12345678" }; } },
    { "fill-memory short", [](const Files &) { return new FillMemory(0x2000, 16, 0xABCD1234, FillUnit::Short); },
      [](const Files &) { return string_vector_t{ "fill-memory", "0x2000", "16", "0xABCD1234", "short" }; } },
    { "fill-memory byte", [](const Files &) { return new FillMemory(0x2000, 16, 0x1234, FillUnit::Byte); },
      [](const Files &) { return string_vector_t{ "fill-memory", "0x2000", "16", "0x1234", "byte" }; } },
    { "receive-sb-file", [](const Files &f) { return new ReceiveSbFile(f.image); },
      [](const Files &f) { return string_vector_t{ "receive-sb-file", f.image }; } },
    { "get-property", [](const Files &) { return new GetProperty(kProperty_CurrentVersion); },
      [](const Files &) { return string_vector_t{ "get-property", "current-version" }; } },
    { "get-property with memory id", [](const Files &) { return new GetProperty(kProperty_ExernalMemoryAttributes, 1); },
      [](const Files &) { return string_vector_t{ "get-property", "25", "1" }; } },
    { "get-property off the table", [](const Files &) { return new GetProperty(kProperty_Invalid); },
      [](const Files &) { return string_vector_t{ "get-property", "30" }; } },
    { "set-property", [](const Files &) { return new SetProperty(10, 1); },
      [](const Files &) { return string_vector_t{ "set-property", "10", "1" }; } },
    { "reset", [](const Files &) { return new Reset(); }, [](const Files &) { return string_vector_t{ "reset" }; } },
    { "execute", [](const Files &) { return new Execute(0x1000, 2, 0x20001000); },
      [](const Files &) { return string_vector_t{ "execute", "0x1000", "2", "0x20001000" }; } },
    { "call", [](const Files &) { return new Call(0x1001, 0xFFFFFFFF); },
      [](const Files &) { return string_vector_t{ "call", "0x1001", "0xFFFFFFFF" }; } },
    { "flash-security-disable", [](const Files &) { return new FlashSecurityDisable(0xA5C3E1F7, 0x0902846E); },
      [](const Files &) { return string_vector_t{ "flash-security-disable", "A5C3E1F70902846E" }; } },
    { "flash-program-once 4", [](const Files &) { return new FlashProgramOnce(0, 4, 0x12345678, 0x9ABCDEF0); },
      [](const Files &) { return string_vector_t{ "flash-program-once", "0", "4", "12345678" }; } },
    { "flash-program-once 8", [](const Files &) { return new FlashProgramOnce(3, 8, 0x12345678, 0x0BCDEF0); },
      [](const Files &) { return string_vector_t{ "flash-program-once", "3", "8", "1234567800BCDEF0" }; } },
    { "flash-read-once", [](const Files &) { return new FlashReadOnce(1, 8); },
      [](const Files &) { return string_vector_t{ "flash-read-once", "1", "8" }; } },
    { "flash-read-resource", [](const Files &f) { return new FlashReadResource(0x400, 64, 1, f.output); },
      [](const Files &f) { return string_vector_t{ "flash-read-resource", "0x400", "64", "1", f.output }; } },
    { "configure-quadspi", [](const Files &) { return new ConfigureQuadSpi(1, 0x20000000); },
      [](const Files &) { return string_vector_t{ "configure-quadspi", "1", "0x20000000" }; } },
};

TEST(TypedCommands, SendTheSamePacketAsTheWordsTheFactoryParses)
{
    LogCapture log;
    for (const TypedCase &c : kTypedCases)
    {
        SCOPED_TRACE(c.what);
        Files files;
        const string_vector_t words = c.words(files);
        std::unique_ptr<Command> parsed(Command::create(&words));
        ASSERT_NE(parsed, nullptr);
        std::unique_ptr<Command> typed(c.typed(files));

        const std::vector<bytes_t> expected = commandPackets(*parsed);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(commandPackets(*typed), expected);
        EXPECT_EQ(typed->getName(), parsed->getName());
        EXPECT_EQ(*typed->getResponseValues(), *parsed->getResponseValues());
    }
}

// The words a typed command records are words the command itself accepts, and they
// read back into the same packet: its name, JSON document and any re-check agree.
TEST(TypedCommands, RecordWordsThatParseBackToTheSamePacket)
{
    LogCapture log;
    for (const TypedCase &c : kTypedCases)
    {
        SCOPED_TRACE(c.what);
        Files files;
        std::unique_ptr<Command> typed(c.typed(files));
        std::unique_ptr<Command> reparsed(c.typed(files));
        ASSERT_TRUE(reparsed->init());
        EXPECT_EQ(commandPackets(*reparsed), commandPackets(*typed));

        string_vector_t recorded;
        for (size_t i = 0; i < typed->getArgCount(); ++i)
        {
            recorded.push_back(typed->getArg(static_cast<int>(i)));
        }
        std::unique_ptr<Command> created(Command::create(&recorded));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(commandPackets(*created), commandPackets(*typed));
    }
}

TEST(TypedCommands, OnceFieldCommandsRefuseAByteCountOtherThanFourOrEight)
{
    for (uint32_t byteCount : { 0u, 5u, 16u })
    {
        EXPECT_THROW(FlashProgramOnce(0, byteCount, 1), std::invalid_argument) << byteCount;
        EXPECT_THROW(FlashReadOnce(0, byteCount), std::invalid_argument) << byteCount;
    }
}

// Runs in a directory of its own, as the hex text the word form accepts is a word
// that starts with "{{", so the name must be given without a directory.
class InDirectory
{
public:
    explicit InDirectory(const std::string &path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~InDirectory() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// A file name is never taken for hex text: the typed write-memory opens "{{11 22}}"
// as a file, and sends nothing while there is none.
TEST(TypedCommands, WriteMemoryTakesAHexLookingNameAsAFile)
{
    LogCapture log;
    TempDir dir;
    InDirectory inside(dir.path());
    const std::string name = "{{11 22}}";

    ScriptedPacketizer missing;
    WriteMemory absent(0x1000, name);
    absent.sendTo(missing);
    EXPECT_TRUE(missing.written().empty());
    EXPECT_TRUE(absent.hasLocalError());

    testsupport::writeFile(name, std::string(5, 'y'));
    ScriptedPacketizer present;
    present.queueResponse(kCommandTag_GenericResponse, { static_cast<uint32_t>(kStatusMemoryRangeInvalid), 0 });
    WriteMemory(0x1000, name).sendTo(present);
    EXPECT_EQ(present.commandParameter(1), 5u) << "the size of the file, not of the two hex bytes";
}
// The help text is the rows' entries in table order, so each entry must stand under
// its own command word and end its last line.
TEST(CommandTable, HoldsEachCommandOnceWithItsHelpEntryUnderItsWord)
{
    std::set<std::string> tableWords;
    for (const CommandEntry &entry : g_commandTable)
    {
        const std::string name = entry.command.name;
        EXPECT_TRUE(tableWords.insert(name).second) << name << " has two rows";
        EXPECT_EQ(findCommandEntry(name), &entry);
        const std::string usage = entry.usage;
        if (!usage.empty())
        {
            EXPECT_EQ(usage.compare(0, name.size() + 3, "  " + name + " "), 0) << usage;
            EXPECT_EQ(usage.back(), '\n') << name;
        }
    }
    std::set<std::string> protocolWords;
    for (const cmd_t &command : kCommands)
    {
        protocolWords.insert(command.name);
    }
    EXPECT_EQ(tableWords, protocolWords);
    EXPECT_EQ(findCommandEntry("Reset"), nullptr);
    EXPECT_EQ(findCommandEntry("reset "), nullptr);
}
} // namespace
