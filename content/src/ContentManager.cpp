/*
 * Maps a destination and number pair to an object the table owns. AddObject fills it, FindEntry
 * looks up without inserting and returns null for a missing key, and Clear destroys the objects,
 * so pointers from FindEntry dangle afterwards.
 */
#include <Morvane/ContentManagement/ContentManager.h>

namespace Morvane::ContentManagement {

namespace {
std::pair<std::int32_t, std::uint32_t> Key(LinkDestination destination, std::uint32_t key) {
    return {static_cast<std::int32_t>(destination), key};
}
} // namespace

ContentManager::ContentManager() = default;
ContentManager::~ContentManager() = default;

ContentManager& ContentManager::Instance() {
    // The system's only global state: one content table per process, made on first use.
    static ContentManager instance;
    return instance;
}

ContentObject* ContentManager::FindEntry(LinkDestination destination, std::uint32_t key) {
    const auto found = m_Objects.find(Key(destination, key));
    return found == m_Objects.end() ? nullptr : found->second.get();
}

void ContentManager::AddObject(LinkDestination destination, std::uint32_t key, std::string name) {
    // A new key gets an empty slot here; a repeated key renames its object, keeping pointers to it
    // valid.
    auto& slot = m_Objects[Key(destination, key)];
    if (slot)
        slot->m_Name = std::move(name);
    else
        slot = std::make_unique<ContentObject>(std::move(name));
}

void ContentManager::Clear() {
    m_Objects.clear();
}

} // namespace Morvane::ContentManagement
