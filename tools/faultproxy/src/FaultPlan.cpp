/*
 * Decides which bytes or frames are hit and supplies the values used to alter them. The hit tests
 * first check the fault kind and direction, then accept either a listed offset or a seeded draw
 * below the rate. Draws come from hashing the seed, direction, position and a salt, with no
 * generator state, so queries may come in any order or be repeated and still give the same answer.
 */
#include "FaultPlan.h"

#include "FrameTracker.h"

#include <algorithm>

namespace faultproxy
{
namespace
{
struct KindName
{
    FaultKind kind;
    const char *name;
};

// Serves both lookups, name from kind and kind from name, so a new kind needs an entry here;
// without one it prints as "none" and cannot be parsed.
const KindName g_kindNames[] = {
    {FaultKind::None, "none"},     {FaultKind::Drop, "drop"},     {FaultKind::Flip, "flip"},
    {FaultKind::Duplicate, "duplicate"}, {FaultKind::Delay, "delay"}, {FaultKind::Insert, "insert"},
    {FaultKind::Stray, "stray"},
};

// Salts that keep the draws for one offset independent of each other.
enum Salt : uint64_t
{
    kSaltChance = 1,
    kSaltBit = 2,
    kSaltByte = 3,
    kSaltCount = 4,
};

// The SplitMix64 step: unsigned wraparound is intended, and each operation is reversible, so
// different inputs never give the same output.
uint64_t mix(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Any byte but the start byte, evenly.
uint8_t nonStartByte(uint64_t draw)
{
    // The remainder is 0 to 254; values from the start byte upwards move up by one, which skips it
    // without favouring another byte.
    const uint8_t byte = static_cast<uint8_t>(draw % 255);
    return byte >= kStartByte ? static_cast<uint8_t>(byte + 1) : byte;
}
} // namespace

const char *directionName(Direction direction)
{
    return direction == Direction::ToTarget ? "to-target" : "to-host";
}

const char *faultKindName(FaultKind kind)
{
    for (const KindName &entry : g_kindNames)
    {
        if (entry.kind == kind)
        {
            return entry.name;
        }
    }
    return "none";
}

std::optional<FaultKind> faultKindFromName(std::string_view name)
{
    for (const KindName &entry : g_kindNames)
    {
        if (name == entry.name)
        {
            return entry.kind;
        }
    }
    return std::nullopt;
}

FaultPlan::FaultPlan(FaultSettings settings) : m_settings(std::move(settings))
{
    // listed() does a binary search, which needs ascending order.
    std::sort(m_settings.offsets.begin(), m_settings.offsets.end());
}

bool FaultPlan::covers(Direction direction) const
{
    return direction == Direction::ToTarget ? m_settings.toTarget : m_settings.toHost;
}

// Both ends are inclusive. With offsets 10 and 50, the range 40 to 77 finds 50 and matches; 11 to
// 49 also finds 50, but it lies past the end.
bool FaultPlan::listed(uint64_t first, uint64_t last) const
{
    auto at = std::lower_bound(m_settings.offsets.begin(), m_settings.offsets.end(), first);
    return at != m_settings.offsets.end() && *at <= last;
}

// Mixing between the inputs keeps their roles apart, so swapping position and salt gives another
// result. Any change here alters which bytes an existing seed hits.
uint64_t FaultPlan::draw(Direction direction, uint64_t where, uint64_t salt) const
{
    uint64_t value = mix(m_settings.seed);
    value = mix(value ^ (direction == Direction::ToTarget ? 0x746Full : 0x686Full));
    value = mix(value ^ where);
    return mix(value ^ salt);
}

bool FaultPlan::chance(Direction direction, uint64_t where) const
{
    if (m_settings.rate <= 0.0)
    {
        return false;
    }
    // The top 53 bits as a fraction in [0, 1).
    const double uniform = static_cast<double>(draw(direction, where, kSaltChance) >> 11) * 0x1.0p-53;
    // The fraction stays below 1, so a rate of 1.0 hits every time.
    return uniform < m_settings.rate;
}

bool FaultPlan::hitsByte(Direction direction, uint64_t offset) const
{
    if (m_settings.kind == FaultKind::None || m_settings.kind == FaultKind::Stray || !covers(direction))
    {
        return false;
    }
    return listed(offset, offset) || chance(direction, offset);
}

bool FaultPlan::hitsAfterFrame(Direction direction, uint64_t index, uint64_t first, uint64_t last) const
{
    if (m_settings.kind != FaultKind::Stray || !covers(direction))
    {
        return false;
    }
    // Listed offsets are matched against the frame's byte span, while the random draw is keyed by
    // frame index.
    return listed(first, last) || chance(direction, index);
}

uint8_t FaultPlan::flipMask(Direction direction, uint64_t offset) const
{
    // Exactly one bit is set, so applying the mask with XOR always changes the byte: a draw of 13
    // gives bit 5, or 0x20.
    return static_cast<uint8_t>(1u << (draw(direction, offset, kSaltBit) % 8));
}

uint8_t FaultPlan::insertedByte(Direction direction, uint64_t offset) const
{
    if (m_settings.insertByte)
    {
        return *m_settings.insertByte;
    }
    return static_cast<uint8_t>(draw(direction, offset, kSaltByte));
}

std::vector<uint8_t> FaultPlan::strayBytes(Direction direction, uint64_t frameIndex) const
{
    const uint64_t count = 1 + draw(direction, frameIndex, kSaltCount) % kMaxStrayBytes;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count; ++i)
    {
        // Salts run 19, 35, 51 and so on, clear of the named ones, so each byte gets its own draw.
        bytes.push_back(nonStartByte(draw(direction, frameIndex, kSaltByte + 16 * (i + 1))));
    }
    return bytes;
}
} // namespace faultproxy
