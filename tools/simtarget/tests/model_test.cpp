// The target model without framing: memory rules, the once-programmable field,
// properties, QuadSPI, and what survives into a second model on the same state.
#include "TargetRig.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>

using namespace simtarget;
using namespace simtarget_test;

namespace
{
constexpr uint32_t kRam = 0x1FFF8000;
constexpr uint32_t kFree = 0x8000;   // erased, unprotected flash
constexpr uint32_t kDirty = 0x9000;  // a sector holding data
constexpr uint32_t kFlashEnd = 0x80000;

// Gives each test a model on its own state directory, with default settings and four bytes
// programmed at kDirty. m_state is declared before m_model, so the model is destroyed before the
// directory it works in.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_model = std::make_unique<TargetModel>(m_settings, m_state.path());
        const uint8_t data[4] = {1, 2, 3, 4};
        // write() stores without applying the rules that checkWrite() answers for.
        // EraseAllKeepsTheProtectedSectors relies on this to put data at 0x100, inside the
        // protected range.
        m_model->write(kDirty, data, sizeof(data));
    }

    TempDir m_state;
    TargetSettings m_settings;
    std::unique_ptr<TargetModel> m_model;
};

// There is no range check here, so callers must pass a range that is mapped in the model.
Bytes bytesAt(const TargetModel &model, uint32_t address, uint32_t count)
{
    Bytes bytes(count);
    model.read(address, bytes.data(), count);
    return bytes;
}

struct MemoryCase
{
    const char *name;
    std::function<status_t(TargetModel &)> operation;
    status_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MemoryCase; without it a failure prints the raw bytes of the struct.
void PrintTo(const MemoryCase &value, std::ostream *out)
{
    *out << value.name;
}

// WithParamInterface instead of TestWithParam, because the latter derives from testing::Test as
// ModelTest already does, and two such bases would be ambiguous.
class MemoryRules : public ModelTest, public ::testing::WithParamInterface<MemoryCase>
{
};

TEST_P(MemoryRules, AnswersTheStatus)
{
    EXPECT_EQ(GetParam().operation(*m_model), GetParam().expected);
}

// Some cases sit on a boundary. WriteFlashProtected covers 0x3FFC to 0x4003, half of it past the
// protected range that ends at 0x3FFF, and is still refused. WriteFlashPartlyErased covers 0x8FFC
// to 0x9003, where the upper half holds data. Leaving flash gives 102 for an erase and 10200 for a
// write: 0x7F000 + 0x2000 and 0x7FFFC + 8 both pass 0x80000. ReadFlashAndRam joins two statuses
// with a bitwise or, which is 0 when both are.
INSTANTIATE_TEST_SUITE_P(
    Target, MemoryRules,
    ::testing::Values(
        MemoryCase{"EraseSectorAligned", [](TargetModel &m) { return m.eraseRegion(kFree, 0x2000); }, 0},
        MemoryCase{"EraseStartMisaligned", [](TargetModel &m) { return m.eraseRegion(kFree + 0x800, 0x1000); }, 101},
        MemoryCase{"EraseLengthMisaligned", [](TargetModel &m) { return m.eraseRegion(kFree, 0x1004); }, 101},
        MemoryCase{"EraseProtected", [](TargetModel &m) { return m.eraseRegion(0x3000, 0x1000); }, 104},
        MemoryCase{"ErasePastFlashEnd", [](TargetModel &m) { return m.eraseRegion(kFlashEnd - 0x1000, 0x2000); }, 102},
        MemoryCase{"EraseInRam", [](TargetModel &m) { return m.eraseRegion(kRam, 0x1000); }, 102},
        MemoryCase{"WriteFlashErased", [](TargetModel &m) { return m.checkWrite(kFree, 64); }, 0},
        MemoryCase{"WriteFlashAddressMisaligned", [](TargetModel &m) { return m.checkWrite(kFree + 2, 4); }, 101},
        MemoryCase{"WriteFlashLengthMisaligned", [](TargetModel &m) { return m.checkWrite(kFree, 6); }, 101},
        MemoryCase{"WriteFlashProtected", [](TargetModel &m) { return m.checkWrite(0x3FFC, 8); }, 104},
        MemoryCase{"WriteFlashNotErased", [](TargetModel &m) { return m.checkWrite(kDirty, 4); }, 105},
        MemoryCase{"WriteFlashPartlyErased", [](TargetModel &m) { return m.checkWrite(kDirty - 4, 8); }, 105},
        MemoryCase{"WriteAcrossFlashEnd", [](TargetModel &m) { return m.checkWrite(kFlashEnd - 4, 8); }, 10200},
        MemoryCase{"WriteUnmapped", [](TargetModel &m) { return m.checkWrite(0x40000000, 4); }, 10200},
        MemoryCase{"WriteRamUnaligned", [](TargetModel &m) { return m.checkWrite(kRam + 1, 3); }, 0},
        MemoryCase{"WriteRamOverItsEnd", [](TargetModel &m) { return m.checkWrite(kRam + 0x10000 - 2, 4); }, 10200},
        MemoryCase{"ReadFlashAndRam", [](TargetModel &m) { return m.checkRead(0, 16) | m.checkRead(kRam, 0x10000); }, 0},
        MemoryCase{"ReadUnmapped", [](TargetModel &m) { return m.checkRead(0x60000000, 1); }, 10200},
        MemoryCase{"FillFlashMisaligned", [](TargetModel &m) { return m.fill(kFree, 3, 0); }, 101},
        MemoryCase{"FillFlashNotErased", [](TargetModel &m) { return m.fill(kDirty, 4, 0); }, 105},
        MemoryCase{"FillRamAnyLength", [](TargetModel &m) { return m.fill(kRam + 1, 7, 0x11223344); }, 0},
        MemoryCase{"EraseAllInternal", [](TargetModel &m) { return m.eraseAll(0); }, 0},
        MemoryCase{"EraseAllQuadSpiUnconfigured", [](TargetModel &m) { return m.eraseAll(1); }, 405},
        MemoryCase{"EraseAllUnknownMemory", [](TargetModel &m) { return m.eraseAll(7); }, 4},
        MemoryCase{"JumpIntoRam", [](TargetModel &m) { return m.checkJump(kRam + 0x100); }, 0},
        MemoryCase{"JumpNowhere", [](TargetModel &m) { return m.checkJump(0x50000000); }, 10200},
        MemoryCase{"ResourceIfr", [](TargetModel &m) { return m.checkResource(0, 256, 0); }, 0},
        MemoryCase{"ResourcePastTheEnd", [](TargetModel &m) { return m.checkResource(4, 8, 1); }, 102},
        MemoryCase{"ResourceMisaligned", [](TargetModel &m) { return m.checkResource(2, 4, 0); }, 101},
        MemoryCase{"ResourceUnknownOption", [](TargetModel &m) { return m.checkResource(0, 4, 2); }, 4}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return info.param.name; });

TEST_F(ModelTest, FillRepeatsThePatternFromTheStartAddress)
{
    ASSERT_EQ(m_model->fill(kRam + 1, 6, 0x44332211), kStatus_Success);
    // The pattern goes low byte first and begins at the start address, not at a word boundary: the
    // byte at kRam + 1 is 0x11, where an address-aligned pattern would put 0x22. The zeros on
    // either side show that the neighbouring bytes were left alone.
    EXPECT_EQ(bytesAt(*m_model, kRam, 8), (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0}));
}

TEST_F(ModelTest, EmptyFillChangesNothing)
{
    // A byte count of 0 is legal and must not reach the store with no bytes at all.
    EXPECT_EQ(m_model->fill(kRam, 0, 0x11223344), kStatus_Success);
    EXPECT_EQ(bytesAt(*m_model, kRam, 4), (Bytes{0, 0, 0, 0}));
}

TEST_F(ModelTest, EraseAllKeepsTheProtectedSectors)
{
    const uint8_t data[4] = {9, 9, 9, 9};
    m_model->write(0x100, data, sizeof(data)); // the bootloader's own flash
    ASSERT_EQ(m_model->eraseAll(0), kStatus_Success);
    EXPECT_EQ(bytesAt(*m_model, 0x100, 4), (Bytes{9, 9, 9, 9}));
    EXPECT_EQ(bytesAt(*m_model, kDirty, 4), Bytes(4, 0xFF));
}

TEST_F(ModelTest, EraseRegionErasesExactlyItsSectors)
{
    const uint8_t data[4] = {5, 5, 5, 5};
    m_model->write(kDirty + 0x1000, data, sizeof(data));
    ASSERT_EQ(m_model->eraseRegion(kDirty, 0x1000), kStatus_Success);
    EXPECT_EQ(bytesAt(*m_model, kDirty, 4), Bytes(4, 0xFF));
    EXPECT_EQ(bytesAt(*m_model, kDirty + 0x1000, 4), (Bytes{5, 5, 5, 5}));
}

// An index is a record of its own: programming 8 bytes at index 3 does not reach into index 4,
// which still reads 0xFFFFFFFF. The second attempt at index 3 is refused even though it is
// shorter, and the old words stay. Reading index 4 does not use it up, so it can still be
// programmed afterwards.
TEST_F(ModelTest, OnceFieldIndexProgramsOnlyOnce)
{
    EXPECT_EQ(m_model->programOnce(3, 8, {0x11111111, 0x22222222}), kStatus_Success);
    EXPECT_EQ(m_model->programOnce(3, 4, {0x33333333}), kStatus_FlashProtectionViolation);
    std::vector<uint32_t> words;
    ASSERT_EQ(m_model->readOnce(3, 8, words), kStatus_Success);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x11111111, 0x22222222}));
    ASSERT_EQ(m_model->readOnce(4, 4, words), kStatus_Success);
    EXPECT_EQ(words, (std::vector<uint32_t>{0xFFFFFFFF}));
    EXPECT_EQ(m_model->programOnce(4, 4, {0x44}), kStatus_Success);
}

// Index 16 lies outside the field. A byte count must be a whole number of words, which 5 and 6 are
// not, and must match the words passed: 8 bytes with one word is refused.
TEST_F(ModelTest, OnceFieldRejectsBadIndexAndCount)
{
    std::vector<uint32_t> words;
    EXPECT_EQ(m_model->programOnce(16, 4, {1}), kStatus_InvalidArgument);
    EXPECT_EQ(m_model->programOnce(0, 5, {1, 2}), kStatus_InvalidArgument);
    EXPECT_EQ(m_model->programOnce(0, 8, {1}), kStatus_InvalidArgument);
    EXPECT_EQ(m_model->readOnce(16, 4, words), kStatus_InvalidArgument);
    EXPECT_EQ(m_model->readOnce(0, 6, words), kStatus_InvalidArgument);
}

TEST_F(ModelTest, SecondModelOnTheSameStateSeesEveryChange)
{
    const uint8_t ramData[3] = {7, 8, 9};
    m_model->write(kRam + 10, ramData, sizeof(ramData));
    ASSERT_EQ(m_model->programOnce(1, 4, {0xCAFE}), kStatus_Success);
    ASSERT_EQ(m_model->setProperty(kProperty_FlashReadMargin, 2), kStatus_Success);
    ASSERT_EQ(m_model->fill(kRam + 0x100, TargetModel::kQspiConfigBlockSize, 0), kStatus_Success);
    ASSERT_EQ(m_model->configureQuadSpi(1, kRam + 0x100), kStatus_Success);
    // The first model goes before the next one opens the same directory, so what the second sees
    // has to come from the saved state.
    m_model.reset();

    TargetSettings secure = m_settings;
    secure.startSecure = true;
    {
        // The inner scope ends this model before the third starts. It reads margin 2 where a new
        // target has 1, and QuadSPI status 0 where a new target has 405.
        TargetModel second(secure, m_state.path());
        EXPECT_EQ(bytesAt(second, kDirty, 4), (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(bytesAt(second, kRam + 10, 3), (Bytes{7, 8, 9}));
        EXPECT_EQ(second.programOnce(1, 4, {1}), kStatus_FlashProtectionViolation);
        EXPECT_EQ(second.getProperty(kProperty_FlashReadMargin, 0).values, (std::vector<uint32_t>{2}));
        EXPECT_EQ(second.getProperty(kProperty_QspiInitStatus, 0).values, (std::vector<uint32_t>{0}));
        EXPECT_TRUE(second.isSecure());
    }
    // Security is target state too: a later start without --secure finds it secure.
    TargetModel third(m_settings, m_state.path());
    EXPECT_TRUE(third.isSecure());
    EXPECT_EQ(third.eraseAllUnsecure(), kStatus_Success);
    EXPECT_FALSE(third.isSecure());
    EXPECT_EQ(bytesAt(third, kDirty, 4), Bytes(4, 0xFF));
}

TEST_F(ModelTest, ChangedMemoryMapKeepsWhatStillFits)
{
    m_model.reset();
    TargetSettings smaller = m_settings;
    // The flash shrinks to 64 KiB. The sector at 0x9000 still lies inside and keeps its data;
    // 0x10000 is now the first address outside.
    smaller.flash.size = 0x10000;
    TargetModel second(smaller, m_state.path());
    EXPECT_EQ(bytesAt(second, kDirty, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(second.checkRead(0x10000, 1), kStatusMemoryRangeInvalid);
}

struct PropertyCase
{
    uint8_t tag;
    status_t status;
    std::vector<uint32_t> values;
};

void PrintTo(const PropertyCase &value, std::ostream *out)
{
    *out << "tag " << int(value.tag);
}

class PropertyDefaults : public ModelTest, public ::testing::WithParamInterface<PropertyCase>
{
};

TEST_P(PropertyDefaults, AnswerMatchesTheMemoryMapAndState)
{
    PropertyAnswer answer = m_model->getProperty(GetParam().tag, 0);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.values, GetParam().values);
    EXPECT_FALSE(answer.parameterCount);
}

// These are the answers of a target with default settings. ReservedRegions gives 0x3FFF, the last
// protected address, and not the 0x4000 after it. Tags 0 and 26 lie just outside the known range
// of 1 to 25. The tag number makes the test name, so a tag can have one row here.
INSTANTIATE_TEST_SUITE_P(
    Target, PropertyDefaults,
    ::testing::Values(PropertyCase{kProperty_CurrentVersion, 0, {0x4B020100}},
                      PropertyCase{kProperty_AvailablePeripherals, 0, {0x1F}},
                      PropertyCase{kProperty_FlashStartAddress, 0, {0}},
                      PropertyCase{kProperty_FlashSizeInBytes, 0, {0x80000}},
                      PropertyCase{kProperty_FlashSectorSize, 0, {0x1000}},
                      PropertyCase{kProperty_AvailableCommands, 0, {0x1FFFF}},
                      PropertyCase{kProperty_CrcCheckStatus, 0, {10402}},
                      PropertyCase{kProperty_VerifyWrites, 0, {1}},
                      PropertyCase{kProperty_MaxPacketSize, 0, {32}},
                      PropertyCase{kProperty_ReservedRegions, 0, {0, 0x3FFF, 0, 0}},
                      PropertyCase{kProperty_RAMStartAddress, 0, {kRam}},
                      PropertyCase{kProperty_RAMSizeInBytes, 0, {0x10000}},
                      PropertyCase{kProperty_FlashSecurityState, 0, {0}},
                      PropertyCase{kProperty_FlashAccessSegmentSize, 0, {0x2000}},
                      PropertyCase{kProperty_FlashReadMargin, 0, {1}},
                      PropertyCase{kProperty_QspiInitStatus, 0, {405}},
                      PropertyCase{kProperty_TargetVersion, 0, {0x54010000}},
                      PropertyCase{kProperty_ExternalMemoryAttributes, 405, {}},
                      PropertyCase{0, kStatus_UnknownProperty, {}},
                      PropertyCase{26, kStatus_UnknownProperty, {}}),
    [](const ::testing::TestParamInfo<PropertyCase> &info) { return "Tag" + std::to_string(info.param.tag); });

TEST(Properties, EveryTagFromOneTo25Answers)
{
    TempDir state;
    TargetModel model(TargetSettings{}, state.path());
    for (uint8_t tag = 1; tag <= kProperty_Last; ++tag)
    {
        PropertyAnswer answer = model.getProperty(tag, 1);
        EXPECT_NE(answer.status, kStatus_UnknownProperty) << "tag " << int(tag);
        // Six values are the most a response can carry: 4 bytes of header, 4 of status and 6 x 4
        // of values fill the 32-byte packet. A property may answer with an error here, as long as
        // it is not the one for an unknown property.
        EXPECT_LE(answer.values.size(), 6u) << "tag " << int(tag);
    }
    EXPECT_EQ(model.getProperty(kProperty_UniqueDeviceId, 0).values.size(), 4u);
}

TEST(Properties, RawAnswersAndCountsReplaceTheModel)
{
    TempDir state;
    TargetSettings settings;
    settings.propertyValues[kProperty_AvailableCommands] = {0x1FFF};
    // An empty list is not the same as no entry: it answers success with no values at all.
    settings.propertyValues[kProperty_CurrentVersion] = {};
    // This changes the answer alone. The model's own state stays unsecured, as isSecure() shows
    // below.
    settings.propertyValues[kProperty_FlashSecurityState] = {1};
    settings.propertyValues[40] = {5, 6};
    settings.propertyCounts[kProperty_UniqueDeviceId] = 9;
    TargetModel model(settings, state.path());

    EXPECT_EQ(model.getProperty(kProperty_AvailableCommands, 0).values, (std::vector<uint32_t>{0x1FFF}));
    PropertyAnswer empty = model.getProperty(kProperty_CurrentVersion, 0);
    EXPECT_EQ(empty.status, kStatus_Success);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(model.getProperty(kProperty_FlashSecurityState, 0).values, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(model.isSecure());
    EXPECT_EQ(model.getProperty(40, 0).values, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(model.getProperty(kProperty_UniqueDeviceId, 0).parameterCount, 9u);
}

TEST(Properties, ForcedCountGoesIntoTheHeaderButNotPastThePacket)
{
    // A 32-byte packet has room for 7 words after its 4-byte header, so the forced count of 9 goes
    // into byte 3 while the packet stops at 32 bytes, two words more than the five given. In the
    // other direction a count of 1 drops the second word: 4 + 4 = 8 bytes.
    std::vector<uint8_t> packet = encodePacket(kResponseTag_GetProperty, 0, 9, {0, 1, 2, 3, 4});
    EXPECT_EQ(packet.size(), 32u);
    EXPECT_EQ(packet[3], 9);
    EXPECT_EQ(encodePacket(kResponseTag_GetProperty, 0, 1, {0, 0x4B020100}).size(), 8u);
}

struct SetCase
{
    uint32_t tag;
    uint32_t value;
    status_t expected;
};

void PrintTo(const SetCase &value, std::ostream *out)
{
    *out << "set-property " << value.tag << " " << value.value;
}

class SetProperty : public ModelTest, public ::testing::WithParamInterface<SetCase>
{
};

TEST_P(SetProperty, AnswersAndKeepsTheValueOnlyWhenAccepted)
{
    // The cast cuts 0x107 down to 7, a tag that exists; before and after then compare that
    // property, which the refused call must not have changed.
    PropertyAnswer before = m_model->getProperty(static_cast<uint8_t>(GetParam().tag), 0);
    EXPECT_EQ(m_model->setProperty(GetParam().tag, GetParam().value), GetParam().expected);
    PropertyAnswer after = m_model->getProperty(static_cast<uint8_t>(GetParam().tag), 0);
    if (GetParam().expected == kStatus_Success)
    {
        EXPECT_EQ(after.values, (std::vector<uint32_t>{GetParam().value}));
    }
    else
    {
        EXPECT_EQ(after.values, before.values);
    }
}

// 10300 is the answer for an unknown tag, 10301 for a read-only one and 10302 for a value that is
// not accepted. 0x107 must give 10300: taking its low byte alone would find tag 7. Tags repeat in
// this list, so they could not serve as test names, and the default numbering is used.
INSTANTIATE_TEST_SUITE_P(Target, SetProperty,
                         ::testing::Values(SetCase{kProperty_VerifyWrites, 0, 0}, SetCase{kProperty_VerifyWrites, 2, 10302},
                                           SetCase{kProperty_FlashReadMargin, 2, 0},
                                           SetCase{kProperty_FlashReadMargin, 3, 10302},
                                           SetCase{kProperty_CurrentVersion, 1, 10301},
                                           SetCase{kProperty_FlashSecurityState, 0, 10301},
                                           SetCase{kProperty_Reserved9, 0, 10301}, SetCase{0, 1, 10300},
                                           SetCase{26, 1, 10300}, SetCase{0x107, 1, 10300}));

TEST_F(ModelTest, QuadSpiConfigurationEnablesTheExternalMemoryProperty)
{
    // The refused calls come first, so the status check after them also proves that none of them
    // left QuadSPI configured. The block must lie wholly in RAM: kFree is flash, and 16 bytes
    // before the end of RAM there is too little room left for it.
    EXPECT_EQ(m_model->configureQuadSpi(0, kRam), kStatus_InvalidArgument);
    EXPECT_EQ(m_model->configureQuadSpi(1, kFree), kStatusMemoryRangeInvalid);
    EXPECT_EQ(m_model->configureQuadSpi(1, kRam + 0x10000 - 16), kStatusMemoryRangeInvalid);
    EXPECT_EQ(m_model->getProperty(kProperty_ExternalMemoryAttributes, 1).status, kStatus_QspiNotConfigured);

    ASSERT_EQ(m_model->configureQuadSpi(1, kRam), kStatus_Success);
    PropertyAnswer attributes = m_model->getProperty(kProperty_ExternalMemoryAttributes, 1);
    EXPECT_EQ(attributes.status, kStatus_Success);
    EXPECT_EQ(attributes.values, (std::vector<uint32_t>{0x1F, 0x68000000, 16384, 256, 4096, 65536}));
    // Memory 0 is refused although QuadSPI is configured by now; the attributes belong to memory
    // 1.
    EXPECT_EQ(m_model->getProperty(kProperty_ExternalMemoryAttributes, 0).status, kStatus_InvalidArgument);
    EXPECT_EQ(m_model->getProperty(kProperty_QspiInitStatus, 0).values, (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_model->eraseAll(1), kStatus_Success);
}

TEST(Security, GateTableMatchesTheCommandsASecuredTargetCarriesOut)
{
    const uint8_t allowed[] = {kCommandTag_FlashSecurityDisable, kCommandTag_GetProperty,  kCommandTag_ReceiveSbFile,
                               kCommandTag_Reset,                kCommandTag_SetProperty, kCommandTag_FlashEraseAllUnsecure};
    // Runs through the command tags from 1 to the last, so the table is checked both ways: a
    // command wrongly let through fails as well as one wrongly blocked. A command added to the
    // gate has to be added to allowed too.
    for (uint8_t tag = 1; tag <= kCommandTag_Last; ++tag)
    {
        bool expected = std::find(std::begin(allowed), std::end(allowed), tag) != std::end(allowed);
        EXPECT_EQ(isAllowedWhileSecure(tag), expected) << "tag " << int(tag);
    }
}
} // namespace
