/*
 * Turns each injected change into one line of key=value text and keeps the tallies that decide the
 * class of the whole run. A caller passes changes to record(), which counts each by class and
 * writes the line built by formatChange(). The two counters are the only state carried between
 * calls, and finish() derives its totals and closing class from them, so it belongs after the last
 * record().
 */
#include "ChangeLog.h"

#include <cstdio>

namespace faultproxy
{
namespace
{
// An empty list gives "-", so old= and new= never stand without a value; the bytes 0x31 and 0x0a
// give "0x31,0x0a".
std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    if (bytes.empty())
    {
        return "-";
    }
    std::string text;
    for (uint8_t byte : bytes)
    {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%s0x%02x", text.empty() ? "" : ",", byte);
        text += hex;
    }
    return text;
}

bool isInsertion(FaultKind kind)
{
    return kind == FaultKind::Insert || kind == FaultKind::Duplicate || kind == FaultKind::Stray;
}
} // namespace

const char *changeClassName(ChangeClass changeClass)
{
    switch (changeClass)
    {
        case ChangeClass::Recoverable:
            return "recoverable";
        case ChangeClass::Unrecoverable:
            return "unrecoverable";
        case ChangeClass::Pending:
            break;
    }
    return "pending";
}

std::string formatChange(const Change &change)
{
    std::string line = "change dir=" + std::string(directionName(change.direction)) +
                       " offset=" + std::to_string(change.offset) + " kind=" + faultKindName(change.kind) +
                       " old=" + hexBytes(change.oldBytes) + " new=" + hexBytes(change.newBytes);
    // An insertion is named by the byte it follows; a change by the byte it hit.
    line += isInsertion(change.kind) ? " after=" : " at=";
    line += byteRoleName(change.place.role);
    line += " frame=";
    line += frameKindName(change.place.frame);
    // The following frame matters only when the insertion falls behind a frame's last byte; inside
    // a frame the field is left out.
    if (isInsertion(change.kind) && change.place.endsFrame)
    {
        line += " next=";
        line += frameKindName(change.nextFrame);
    }
    line += " class=";
    line += changeClassName(change.changeClass);
    return line;
}

ChangeLog::ChangeLog(std::ostream &out) : m_out(out)
{
}

void ChangeLog::record(const Change &change)
{
    // The class must be settled before this call: only Unrecoverable is tested for, so a change
    // still Pending is tallied as recoverable.
    if (change.changeClass == ChangeClass::Unrecoverable)
    {
        ++m_unrecoverable;
    }
    else
    {
        ++m_recoverable;
    }
    m_out << formatChange(change) << std::endl;
}

void ChangeLog::finish(const StreamCounts &toTarget, const StreamCounts &toHost)
{
    m_out << "bytes to-target=" << toTarget.bytes << " to-host=" << toHost.bytes << '\n';
    m_out << "frames to-target=" << toTarget.frames << " to-host=" << toHost.frames << '\n';
    m_out << "changes total=" << changes() << " recoverable=" << m_recoverable
          << " unrecoverable=" << m_unrecoverable << '\n';
    // One unrecoverable change outweighs any number of recoverable ones.
    const char *runClass = m_unrecoverable != 0 ? "unrecoverable" : (m_recoverable != 0 ? "recoverable" : "clean");
    m_out << "class=" << runClass << std::endl;
}
} // namespace faultproxy
