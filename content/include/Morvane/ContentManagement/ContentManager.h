#pragma once

#include <Morvane/ContentManagement/ContentObject.h>
#include <Morvane/ContentManagement/Export.h>
#include <Morvane/ContentManagement/LinkDestination.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Morvane::ContentManagement {

/// The process's one table of content objects, keyed by destination and id. It starts
/// empty; a client fills it with AddObject. Used from one thread at a time.
class MORVANE_CONTENTMANAGEMENT_API ContentManager {
public:
    /// The single instance, created on first use and always present.
    static ContentManager& Instance();

    ContentManager(const ContentManager&) = delete;
    ContentManager& operator=(const ContentManager&) = delete;

    /// The object stored under `destination` and `key`, or nullptr. The pointer stays valid
    /// until Clear (AddObject with the same key renames the object in place).
    ContentObject* FindEntry(LinkDestination destination, std::uint32_t key);

    /// Adds an object named `name` under `destination` and `key`, or renames the one there.
    void AddObject(LinkDestination destination, std::uint32_t key, std::string name);

    /// Forgets every object; pointers handed out before are invalid afterwards.
    void Clear();

private:
    ContentManager();
    ~ContentManager();

    std::map<std::pair<std::int32_t, std::uint32_t>, std::unique_ptr<ContentObject>> m_Objects;
};

} // namespace Morvane::ContentManagement
