from . import bbb as bbb, bin as bin, core as core, data as data, stb as stb, wld as wld

__all__ = ["core", "data", "bin", "bbb", "stb", "wld"]
__version__: str
