#pragma once

// The definitions classes as Python makes them, shared by the bindings of morvane.bin.

#include "Common.h"

#include <Morvane/BIN/BINFile.h>
#include <Morvane/BIN/NamesBINFile.h>

namespace Morvane::Python {

/// A names table as Python makes it. Its guard serves the definitions files over it and
/// their entries too: loading and saving a definitions file reads and extends its table.
class PyNamesBINFile final : public BIN::NamesBINFile, public Guarded {};

/// A definitions file as Python makes it, over a names table that it keeps alive.
class PyBINFile final : public BIN::BINFile, public Guarded {
public:
    explicit PyBINFile(PyNamesBINFile& names) : BINFile(names), Guarded(names.SharedGuard()) {}
};

/// The bindings of patches (diff, apply, conflicts), after those of the files.
void BindPatches(py::module_& module);

} // namespace Morvane::Python
