"""Python bindings of the Morvane libraries, which read and write the game's data files.

Submodules: morvane.bin (names table and definitions database), morvane.bbb (archives),
morvane.stb (static map archives and flora), morvane.wld (world definition scripts),
morvane.core (progress sinks, byte stream) and morvane.data (CRC-32 and zlib streams).

Errors are Python's own: OSError (FileNotFoundError, PermissionError, ...) with the path for
a file that cannot be opened or written, RuntimeError naming the file, the offset and what
was wrong for a damaged file, IndexError for an index outside a list, ValueError for a value
that does not convert or a name that cannot be stored. The long operations release the GIL.
"""

import sys as _sys
from collections.abc import Callable as _Callable

from . import _morvane

__all__ = ["core", "data", "bin", "bbb", "stb", "wld"]
__version__: str = _morvane.__version__

# The submodules live in the extension; make them importable as morvane.<name>.
for _name in __all__:
    _module = getattr(_morvane, _name)
    _sys.modules[f"{__name__}.{_name}"] = _module
    globals()[_name] = _module
del _name, _module

# What the long operations accept as `progress`, for annotations of code that passes one on.
_morvane.core.Progress = _Callable[[float], None] | _morvane.core.ProgressInterface | None
