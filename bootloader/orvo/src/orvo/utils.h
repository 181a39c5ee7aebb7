// Small text and number helpers shared by the driver, the commands and the transports.
#ifndef ORVO_UTILS_H
#define ORVO_UTILS_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace utils
{
// Fields up to each delimiter, the way a line reader does: a trailing delimiter
// gives no empty last field and an empty text gives no field at all.
std::vector<std::string> &split(const std::string &s, char delim, std::vector<std::string> &elems);
std::vector<std::string> string_split(const std::string &s, char delim);

// True when `text` begins with `prefix` (case-sensitive); every text begins with "".
bool starts_with(const std::string &text, const char *prefix);

// Only the hexadecimal digit characters of the text, in order.
std::string string_hex(const std::string &s);

// Strict conversions: base prefix 0x or 0, true only when the whole text was
// consumed; the numeric start is stored either way. stringtoui refuses an empty
// text and a leading minus sign without touching `number`.
bool stringtoui(const std::string &s, uint32_t &number);
bool stringtoi(const std::string &s, int32_t &number);

// Lenient conversion: base prefix notation, the longest numeric start counts,
// 0 when there is none; the low 32 bits of the 64-bit result. Never fails.
uint32_t lenient_stoui(const std::string &s);

// A decimal number read the way atoi reads it (leading blanks and a sign allowed,
// reading stops at the first other character), or 0 when it is not in 1..max, so a
// number too large for a field never wraps into a small valid one.
int positive_decimal(const std::string &s, long max);

// Up to eight characters from `pos` read as hexadecimal (optional 0x prefix);
// stops at the first non-hex character, 0 when there is no digit.
uint32_t hex_slice(const std::string &s, size_t pos, size_t length);

// A byte count in a readable unit: "1.500 KB", "2 KB", "1023 bytes".
std::string scale_bytes(uint64_t sizeInBytes);

// Writes all of `text` to `fd`, across short writes and EINTR. False when not all of
// it could be written, with errno saying why (ENOSPC for a write that took nothing).
bool write_all(int fd, const std::string &text);
} // namespace utils

// Owns one buffer obtained from malloc and frees it when destroyed.
class free_ptr
{
public:
    explicit free_ptr(void *p) : m_p(p) {}
    ~free_ptr() { free(m_p); }
    free_ptr(const free_ptr &) = delete;
    free_ptr &operator=(const free_ptr &) = delete;
    void *get() const { return m_p; }

private:
    void *m_p;
};

// printf-style formatting into a string; the empty string when formatting fails.
std::string format_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
