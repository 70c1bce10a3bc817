#pragma once

#include <cstddef>
#include <cstdint>

namespace Morvane::Script::detail {

/// The uninitialised bytes that hold a script file while it is parsed. A large buffer is
/// aligned to 2 MiB and marked for transparent huge pages where the system offers them:
/// filling a fresh 50 MB buffer page by page otherwise costs more (page faults, cleared
/// pages, TLB misses) than parsing it.
class ScriptBuffer {
public:
    explicit ScriptBuffer(std::size_t size);
    ~ScriptBuffer();
    ScriptBuffer(const ScriptBuffer&) = delete;
    ScriptBuffer& operator=(const ScriptBuffer&) = delete;

    std::uint8_t* Data() const { return m_Data; }

private:
    std::uint8_t* m_Data;
    bool m_Aligned;
};

} // namespace Morvane::Script::detail
