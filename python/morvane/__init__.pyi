from . import bbb as bbb, bin as bin, core as core, data as data, stb as stb, wld as wld

__all__: list[str]
