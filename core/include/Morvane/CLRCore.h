#pragma once

#include <Morvane/CLRCore/BufferStream.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/CLRCore/ProgressInterface.h>
