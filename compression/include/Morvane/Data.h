#pragma once

#include <Morvane/Data/ZLib.h>
