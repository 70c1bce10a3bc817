#pragma once

#include <pybind11/pybind11.h>

namespace Morvane::Python {

/// Adds to_svg to morvane.wld.WLDFile and morvane.stb.Level; both must be bound already.
void BindPlots(pybind11::module_& wld, pybind11::module_& stb);

} // namespace Morvane::Python
