#include "orvo/RecordText.h"

#include <algorithm>

namespace orvo
{
std::vector<TextLine> recordLines(const std::vector<uint8_t> &content)
{
    std::vector<TextLine> lines;
    eachRecordLine(content, [&](const TextLine &line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

std::string firstRecordText(const std::vector<uint8_t> &content)
{
    std::string first;
    if (isText(content))
    {
        eachRecordLine(content, [&](const TextLine &line) {
            first = line.text;
            return false;
        });
    }
    return first;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

bool hexBytes(const std::string &text, size_t from, std::vector<uint8_t> &bytes)
{
    if (from > text.size() || (text.size() - from) % 2 != 0)
    {
        return false;
    }
    bytes.clear();
    for (size_t i = from; i < text.size(); i += 2)
    {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

uint8_t byteSum(const std::vector<uint8_t> &bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        sum += bytes[i];
    }
    return static_cast<uint8_t>(sum);
}

uint32_t bigEndian(const std::vector<uint8_t> &bytes, size_t from, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
    {
        value = value << 8 | bytes[from + i];
    }
    return value;
}

bool isText(const std::vector<uint8_t> &content)
{
    return std::all_of(content.begin(), content.end(),
                       [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t'; });
}
} // namespace orvo
