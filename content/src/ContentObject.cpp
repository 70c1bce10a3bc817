/*
 * Constructs a content object, moving the by-value name into its member.
 */
#include <Morvane/ContentManagement/ContentObject.h>

#include <utility>

namespace Morvane::ContentManagement {

ContentObject::ContentObject(std::string name) : m_Name(std::move(name)) {}

} // namespace Morvane::ContentManagement
