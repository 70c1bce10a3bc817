#pragma once

#include <Morvane/ContentManagement/ContentManager.h>
#include <Morvane/ContentManagement/ContentObject.h>
#include <Morvane/ContentManagement/LinkDestination.h>
