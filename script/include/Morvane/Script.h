#pragma once

#include <Morvane/Script/Parser.h>
