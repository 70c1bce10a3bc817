#pragma once

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Problem.h>
#include <Morvane/WLD/Region.h>
#include <Morvane/WLD/WLDFile.h>
