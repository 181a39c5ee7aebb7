// What the production-line tests read back: the board log's records, the serial
// number a board's flash holds, whether a board was programmed at all, and a unique
// id of its own for each simulated board.
#ifndef NAVRIX_TESTS_BOARDRECORDS_H
#define NAVRIX_TESTS_BOARDRECORDS_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "TestText.h"

namespace testsupport
{
// Every line of a board log as a JSON object; a line that is none, or a log that
// does not end in a whole line, fails the test.
inline std::vector<Json::Value> boardLogRecords(const std::string &text)
{
    std::vector<Json::Value> records;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; begin = end + 1, end = text.find('\n', begin))
    {
        Json::Value value;
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        EXPECT_TRUE(reader->parse(text.data() + begin, text.data() + end, &value, nullptr) && value.isObject())
            << text.substr(begin, end - begin);
        records.push_back(value);
    }
    EXPECT_EQ(text.size(), begin) << "the log ends in a whole line";
    return records;
}

// The little-endian word at `address` of a simulated board's flash file
// (STATE/flash.bin); 0xFFFFFFFF, erased flash, when the file ends before it.
inline uint32_t flashWordAt(const std::string &flashFile, uint32_t address)
{
    const std::string flash = readFile(flashFile);
    if (flash.size() < address + 4)
    {
        return 0xFFFFFFFF;
    }
    uint32_t word = 0;
    for (int b = 3; b >= 0; --b)
    {
        word = (word << 8) | static_cast<uint8_t>(flash[address + b]);
    }
    return word;
}

// Whether a simulated board's event log shows a flash erase, write or mass erase.
inline bool flashWasTouched(const std::string &events)
{
    return contains(events, "command tag=0x2 ") || contains(events, "command tag=0x4 ") ||
           contains(events, "command tag=0xd ");
}

// simtarget's --property value giving board `board` a unique id of its own; the
// first word's high digits (`family`, five hex digits) tell one test's boards from
// another's.
inline std::string uniqueIdProperty(const char *family, size_t board)
{
    char text[96];
    std::snprintf(text, sizeof(text), "18=0x%s%03zX,0x12345678,0x9ABCDEF0,0x%08zX", family, board, board * 7);
    return text;
}
} // namespace testsupport

#endif
