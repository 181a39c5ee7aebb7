/*
 * Checks how the text of --memory-map becomes a TargetMemory. parseMemoryMap() takes
 * comma-separated entries and either fills the map and returns true, or returns false with a
 * message and leaves the caller's map alone. Ranges are written START-END with END one past the
 * last byte, but are kept as a start and a size.
 */
#include <gtest/gtest.h>

#include <string>

#include "MemoryMap.h"

using namespace navrixflash;

namespace
{
TEST(MemoryMap, ReadsEveryKindOfEntry)
{
    TargetMemory map;
    std::string error;
    ASSERT_TRUE(parseMemoryMap("flash:0x0-0x80000/0x800,ram:0x20000000-0x20010000,reserved:0x0-0x4000,"
                               "reserved:0x20000000-0x20000100",
                               map, error))
        << error;
    // Sizes are END minus START. The two reserved entries name no region; each is placed by its
    // addresses, the one at 0x0 in flash and the one at 0x20000000 in RAM.
    EXPECT_EQ(0u, map.flash.start);
    EXPECT_EQ(0x80000u, map.flash.size);
    EXPECT_EQ(0x800u, map.sectorSize);
    EXPECT_EQ(0x20000000u, map.ram.start);
    EXPECT_EQ(0x10000u, map.ram.size);
    EXPECT_EQ(0x4000u, map.reservedFlash.size);
    EXPECT_EQ(0x20000000u, map.reservedRam.start);
    EXPECT_EQ(0x100u, map.reservedRam.size);
    // No entry in the text sets the write unit, so it has its default.
    EXPECT_EQ(kDefaultFlashWriteUnit, map.writeUnit);
}

TEST(MemoryMap, FlashAloneTakesTheDefaultSectorAndNoRam)
{
    TargetMemory map;
    std::string error;
    // Numbers may be decimal too; 4096-8192 is a region of 4096 bytes.
    ASSERT_TRUE(parseMemoryMap("flash:4096-8192", map, error)) << error;
    EXPECT_EQ(4096u, map.flash.start);
    EXPECT_EQ(4096u, map.flash.size);
    EXPECT_EQ(kDefaultMapSectorSize, map.sectorSize);
    EXPECT_TRUE(map.ram.empty());
    EXPECT_TRUE(map.reservedFlash.empty());
    // A region may reach the top of the address space.
    ASSERT_TRUE(parseMemoryMap("flash:0xfff00000-0x100000000", map, error)) << error;
    // END is 2^32 here, one more than 32 bits can hold, while the size kept does fit: 0x100000000
    // - 0xFFF00000 = 0x100000.
    EXPECT_EQ(0x100000u, map.flash.size);
}

TEST(MemoryMap, RefusesWhatIsNoMapAndKeepsTheOldOne)
{
    struct Case
    {
        const char *text;
        const char *error;
    };
    // Some near misses: 0x1OOO has letters for zeros, a sector size of 0 gets the same message as
    // one given for RAM, and the reserved range 0x800-0x1800 starts in flash but runs past its end
    // at 0x1000. An empty entry between two commas is refused as malformed, whereas wholly empty
    // text is refused for lacking flash.
    const Case cases[] = {
        {"", "Error: --memory-map needs a flash entry"},
        {"ram:0x20000000-0x20001000", "Error: --memory-map needs a flash entry"},
        {"flash:0x0-0x1000,flash:0x1000-0x2000", "Error: --memory-map names flash twice"},
        {"flash:0x0", "is not KIND:START-END"},
        {"rom:0x0-0x1000", "the kind is flash, ram or reserved"},
        {"flash:0x1000-0x1000", "END one past the last byte and above START"},
        {"flash:0x2000-0x1000", "above START"},
        {"flash:0x0-0x1OOO", "START-END are numbers"},
        {"flash:0x0-0x1000/0", "only flash takes /SECTOR"},
        {"flash:0x0-0x1000,ram:0x20000000-0x20001000/4", "only flash takes /SECTOR"},
        {"flash:0x0-0x1000,ram:0x800-0x2000", "the flash and the RAM overlap"},
        {"flash:0x0-0x1000,reserved:0x800-0x1800", "lies in neither the flash nor the RAM"},
        {"flash:0x0-0x1000,reserved:0x0-0x100,reserved:0x200-0x300", "a second reserved region in flash"},
        {"flash:0x0-0x1000,,ram:0x20000000-0x20001000", "is not KIND:START-END"},
    };
    for (const Case &c : cases)
    {
        // Starts from a filled map so that a partial write would show: several refused texts hold
        // a valid RAM entry at 0x20000000, which must not replace 0x1FFF8000.
        TargetMemory map = simulatedTargetMap();
        std::string error;
        EXPECT_FALSE(parseMemoryMap(c.text, map, error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << ": " << error;
        EXPECT_EQ(0x1FFF8000u, map.ram.start) << c.text << ": a refused map left a part behind";
    }
}

} // namespace
