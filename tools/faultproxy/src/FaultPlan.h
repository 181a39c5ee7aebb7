// Which bytes the proxy changes and how: one fault kind, the directions it
// applies to, a per-byte rate and/or fixed byte offsets, and a seed. Every
// decision is a function of (seed, direction, offset) alone, so a run changes the
// same bytes however the stream happens to be cut into reads.
#ifndef FAULTPROXY_FAULT_PLAN_H
#define FAULTPROXY_FAULT_PLAN_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace faultproxy
{
enum class Direction
{
    ToTarget,
    ToHost,
};

enum class FaultKind
{
    None,
    Drop,
    Flip,
    Duplicate,
    Delay,
    Insert,
    Stray, // 1 to 5 bytes other than the start byte between two frames
};

const char *directionName(Direction direction);
const char *faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(std::string_view name);

struct FaultSettings
{
    FaultKind kind = FaultKind::None;
    bool toTarget = true;
    bool toHost = true;
    // Per byte; for stray bytes, per frame.
    double rate = 0.0;
    // Offsets into each stream as its sender wrote it, counting from 0; for stray
    // bytes, the frame holding the offset is followed by them.
    std::vector<uint64_t> offsets;
    uint64_t seed = 1;
    std::optional<uint8_t> insertByte;
    uint32_t delayMs = 300;
};

class FaultPlan
{
public:
    static constexpr uint32_t kMaxStrayBytes = 5;

    explicit FaultPlan(FaultSettings settings);

    FaultKind kind() const { return m_settings.kind; }
    uint32_t delayMs() const { return m_settings.delayMs; }

    // Whether the byte at `offset` is changed (every kind but stray bytes).
    bool hitsByte(Direction direction, uint64_t offset) const;
    // Whether stray bytes follow the frame `index` that spans `first` to `last`.
    bool hitsAfterFrame(Direction direction, uint64_t index, uint64_t first, uint64_t last) const;

    uint8_t flipMask(Direction direction, uint64_t offset) const;
    uint8_t insertedByte(Direction direction, uint64_t offset) const;
    std::vector<uint8_t> strayBytes(Direction direction, uint64_t frameIndex) const;

private:
    bool covers(Direction direction) const;
    bool listed(uint64_t first, uint64_t last) const;
    uint64_t draw(Direction direction, uint64_t where, uint64_t salt) const;
    bool chance(Direction direction, uint64_t where) const;

    FaultSettings m_settings;
};
} // namespace faultproxy

#endif
