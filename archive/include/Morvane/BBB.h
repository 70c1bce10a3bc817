#pragma once

#include <Morvane/BBB/BBBEntry.h>
#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/BBB/ExtractionJob.h>
