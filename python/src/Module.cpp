// The extension module behind the morvane package: one submodule per library, named as the
// package presents it (morvane.core, morvane.bbb, ...), so that classes report those names.

#include "Common.h"
#include "Plots.h"

#include <string>

namespace {

pybind11::module_ Submodule(pybind11::module_& parent, const char* name) {
    auto module = parent.def_submodule(name);
    module.attr("__name__") = std::string("morvane.") + name;
    return module;
}

} // namespace

PYBIND11_MODULE(_morvane, m) {
    using namespace Morvane::Python;
    m.doc() = "The Morvane libraries; import the submodules through the morvane package.";
    m.attr("__version__") = MORVANE_VERSION;
    RegisterExceptions();
    auto core = Submodule(m, "core");
    BindCore(core);
    auto data = Submodule(m, "data");
    BindData(data);
    auto bbb = Submodule(m, "bbb");
    BindArchive(bbb);
    auto stb = Submodule(m, "stb");
    BindStaticLevel(stb);
    auto wld = Submodule(m, "wld");
    BindWorld(wld);
    BindPlots(wld, stb);
    auto bin = Submodule(m, "bin");
    BindDefinitions(bin);
}
