#pragma once

#include <Morvane/STB/Flora.h>
#include <Morvane/STB/Level.h>
#include <Morvane/STB/STBFile.h>
#include <Morvane/STB/STBWriter.h>
