#pragma once

#include <Morvane/BIN/BINEntry.h>
#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/NamesBINEntry.h>
#include <Morvane/BIN/NamesBINFile.h>
#include <Morvane/BIN/Patch.h>
