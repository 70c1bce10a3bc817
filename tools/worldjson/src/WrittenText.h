#pragma once

#include <Morvane/WorldJson/Document.h>

namespace Morvane::WorldJson {

/// Whether `value` is a string that Written writes as it stands, between quotes (nothing in
/// it to escape or replace), found without making the written text.
bool WrittenAsItStands(const Json& value);

/// Whether Written(a) == Written(b), without making either text where they are strings
/// written as they stand: a script's names may be huge.
bool SameWritten(const Json& a, const Json& b);

} // namespace Morvane::WorldJson
