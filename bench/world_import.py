#!/usr/bin/env python3
"""Time and peak memory of `world import` at several sizes, merging and not.

Usage: bench/world_import.py MORVANE [MAPS ...]   (sizes default to 2000 8000 32000)

Each script has the given number of maps and a region for every four of them (containing
those four, seeing the four after them). `world export` writes it as JSON, one map's "x" is
edited, and `world import` applies the document to a fresh copy of the script twice over:
as exported (merging: the document records under "exported" what it held) and with
"exported" taken out (applied as it stands). Each import runs in its own process, started by
a small launcher (see world_memory.py), three times: the best wall time and the highest peak
resident size are printed, with the time per 1,000 maps and the peak added per 1,000 maps
since the size before, which stay flat when the cost grows linearly with the script.
"""

import json
import shutil
import subprocess
import sys
from pathlib import Path

from world_memory import launched

RUNS = 3


def script_text(maps: int) -> bytes:
    """A script of `maps` maps and maps / 4 regions, in the game's form (CR LF line ends)."""
    lines = [f"MapUIDCount {maps + 1000};", f"ThingManagerUIDCount {50000 + 7 * maps};", "",
             "START_INITIAL_QUESTS;", "Q_FirstSteps;", "Q_LostCargo;", "END_INITIAL_QUESTS;", ""]
    for n in range(maps):
        lines += [f"NewMap {n + 1};", f"MapX {n % 64 * 16 - 500};", f"MapY {n // 64 * 16 - 500};",
                  f'LevelName "Level_{n}";', f"LevelScriptName Level_{n}_Script;",
                  f"MapUID {1000 + n};", f"IsSea {'TRUE' if n % 11 == 0 else 'FALSE'};",
                  f"LoadedOnPlayerProximity {'TRUE' if n % 3 == 0 else 'FALSE'};", "EndMap;", ""]
    for r in range(maps // 4):
        lines += [f"NewRegion {r + 1};", f'RegionName "REGION_{r}";',
                  f'NewDisplayName "TEXT_REGION_{r}";', f'RegionDef "REGION_DEF_{r}";',
                  f'MiniMapGraphic "MINIMAP_REGION_{r}";', "MiniMapScale 0.375;",
                  "AppearOnWorldMap TRUE;", "MiniMapOffsetX -37.5;", "MiniMapOffsetY 11.25;",
                  f"WorldMapOffsetX {r % 1000 * 10.125};", "WorldMapOffsetY -0.3;",
                  "NameGraphicOffsetX 0.001;", "NameGraphicOffsetY 1024;"]
        lines += [f'ContainsMap "Level_{4 * r + k}";' for k in range(4)]
        lines += [f'SeesMap "Level_{(4 * r + 4 + k) % maps}";' for k in range(4)]
        lines += ["EndRegion;", ""]
    return "\r\n".join(lines).encode() + b"\r\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [2000, 8000, 32000]
    failed = False
    with launched("world-import-") as (launcher, folder):
        print(f"{'maps':>7}  {'import':<12}{'script MB':>10}{'json MB':>9}{'time s':>8}"
              f"{'peak MiB':>9}{'ms / 1000':>10}{'MiB / 1000 more':>16}")
        before = {}  # the maps and peak of the size before, by import
        for maps in sizes:
            original = folder / "original.wld"
            original.write_bytes(script_text(maps))
            exported = folder / "exported.json"
            subprocess.run([program, "world", "export", original, "-o", exported, "--quiet"],
                           check=True)
            document = json.loads(exported.read_text())
            document["maps"][maps // 2]["x"] += 1
            merging = folder / "merging.json"
            merging.write_text(json.dumps(document, indent=2))
            del document["exported"]
            plain = folder / "plain.json"
            plain.write_text(json.dumps(document, indent=2))
            del document
            for name, path in (("merging", merging), ("as it stands", plain)):
                script = folder / "world.wld"
                best, peak = float("inf"), 0
                for _ in range(RUNS):
                    shutil.copyfile(original, script)
                    status, kib, seconds = launcher.run(
                        [program, "world", "import", script, path, "--quiet"])
                    if status != 0:
                        print(f"{maps:>7}  {name}: exit {status}")
                        failed = True
                        break
                    best, peak = min(best, seconds), max(peak, kib / 1024)
                growth = ""
                if name in before:
                    growth = f"{(peak - before[name][1]) * 1000 / (maps - before[name][0]):.2f}"
                before[name] = (maps, peak)
                print(f"{maps:>7}  {name:<12}{original.stat().st_size / 1e6:>10.1f}"
                      f"{path.stat().st_size / 1e6:>9.1f}{best:>8.2f}{peak:>9.0f}"
                      f"{best * 1e6 / maps:>10.1f}{growth:>16}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
