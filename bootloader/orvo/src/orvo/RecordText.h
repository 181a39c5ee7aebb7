// What the text record formats (Intel HEX, S-records) share: their lines, the hex
// digits of a record, its byte sum and its big-endian fields.
#ifndef ORVO_RECORDTEXT_H
#define ORVO_RECORDTEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo
{
// One line of a record file: its number (from 1) and its text without the line end
// and trailing blanks.
struct TextLine
{
    int number;
    std::string text;
};

// The lines that are not blank. A carriage return before the newline and trailing
// blanks are not part of a record.
std::vector<TextLine> recordLines(const std::vector<uint8_t> &content);

// 0 to 15 for a hex digit of either case, else -1.
int hexValue(char c);

// The bytes spelled by the hex digits from `from` on; false when a character is not
// a hex digit or the digits do not pair up.
bool hexBytes(const std::string &text, size_t from, std::vector<uint8_t> &bytes);

// The sum of the first `count` bytes, modulo 256.
uint8_t byteSum(const std::vector<uint8_t> &bytes, size_t count);

uint32_t bigEndian(const std::vector<uint8_t> &bytes, size_t from, size_t count);

// Printable ASCII, tabs and line ends only.
bool isText(const std::vector<uint8_t> &content);

// Calls `visit` with each record line in order until it returns false, and then
// returns false; true when every line was visited.
template <typename Visit>
bool eachRecordLine(const std::vector<uint8_t> &content, Visit visit)
{
    int number = 1;
    size_t begin = 0;
    while (begin < content.size())
    {
        size_t end = begin;
        while (end < content.size() && content[end] != '\n')
        {
            ++end;
        }
        size_t last = end;
        while (last > begin && (content[last - 1] == '\r' || content[last - 1] == ' ' || content[last - 1] == '\t'))
        {
            --last;
        }
        if (last > begin &&
            !visit(TextLine{number, std::string(content.begin() + static_cast<long>(begin),
                                                content.begin() + static_cast<long>(last))}))
        {
            return false;
        }
        ++number;
        begin = end + 1;
    }
    return true;
}

// True when there is a record line and `parse` finds no fault in any of them. It
// stops at the first line that is no record, so a large binary costs one line.
template <typename Record>
bool everyLineIs(const std::vector<uint8_t> &content, std::string (*parse)(const std::string &, Record &))
{
    Record record;
    bool any = false;
    const bool good = eachRecordLine(content, [&](const TextLine &line) {
        any = true;
        return parse(line.text, record).empty();
    });
    return good && any;
}

// The first record line of a text, or "" when the content is no text or has none:
// a text that begins like a format's records is that format's to accept or refuse.
std::string firstRecordText(const std::vector<uint8_t> &content);

} // namespace orvo

#endif
