#pragma once

#include <Morvane/ContentManagement/Export.h>

#include <string>

namespace Morvane::ContentManagement {

/// One object known to the content manager: for now, its name.
class MORVANE_CONTENTMANAGEMENT_API ContentObject {
public:
    explicit ContentObject(std::string name);

    /// The object's name, UTF-8.
    const std::string& Name() const { return m_Name; }

private:
    friend class ContentManager;

    std::string m_Name;
};

} // namespace Morvane::ContentManagement
