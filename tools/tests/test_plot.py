"""world plot and level plot: the SVG pictures, their geometry read back with an XML parser,
and both rendered by headless Chromium to check what a person would see."""

import html
import json
import os
import shutil
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

import pytest

from conftest import run, run_json

SVG = "{http://www.w3.org/2000/svg}"
LEVEL = "Greywater_Harbour"


def parse(text):
    return ET.fromstring(text.encode())


def with_class(root, name):
    return [e for e in root.iter() if name in e.get("class", "").split()]


def cells(root):
    return {int(cell.get("data-id")): cell for cell in with_class(root, "map")}


def rect(cell):
    r = cell.find(SVG + "rect")
    return tuple(float(r.get(k)) for k in ("x", "y", "width", "height"))


def outlines(root):
    return {path.get("data-region"): path for path in with_class(root, "region-outline")}


def segments(d):
    numbers = [float(n) for n in d.replace("M", " ").replace("L", " ").split()]
    return [tuple(numbers[i:i + 4]) for i in range(0, len(numbers), 4)]


@pytest.fixture(scope="module")
def world(sample):
    """The sample world as `world export` sees it."""
    return run_json("world", "export", sample / "world.wld")


@pytest.fixture(scope="module")
def world_svg(sample, tmp_path_factory):
    out = tmp_path_factory.mktemp("plots") / "world.svg"
    result = run("world", "plot", sample / "world.wld", "-o", out)
    assert result.stdout == f"Wrote {out}: 7 maps, 3 regions\n"
    return out


@pytest.fixture(scope="module")
def level_svg(sample, tmp_path_factory):
    out = tmp_path_factory.mktemp("plots") / "level.svg"
    result = run("level", "plot", sample / "levels.stb", LEVEL, "-o", out)
    assert result.stdout == f"Wrote {out}: 12 flora records\n"
    return out


def test_world_plot_puts_every_map_at_its_place(world, world_svg):
    root = parse(world_svg.read_text())
    drawn = cells(root)
    beside = {int(e.get("data-id")): e for e in with_class(root, "unplaced")}
    by_place = {}
    for m in world["maps"]:
        by_place.setdefault((m["x"], m["y"]), []).append(m)
    # The first map at each place has its cell; the others are listed beside the grid.
    for place, maps in by_place.items():
        first, *rest = maps
        cell = drawn[first["id"]]
        assert (int(cell.get("data-x")), int(cell.get("data-y"))) == place
        assert cell.get("data-uid") == str(first["uid"])
        assert ("sea" if first["isSea"] else "land") in cell.get("class").split()
        title = cell.find(SVG + "title").text
        assert first["levelName"] in title and f"UID {first['uid']}" in title
        for other in rest:
            assert other["id"] in beside and other["id"] not in drawn
            assert other["levelName"] in beside[other["id"]].find(SVG + "title").text
    assert len(drawn) + len(beside) == len(world["maps"])

    # One step on the grid is one cell: the cells' offsets follow their places.
    first = world["maps"][0]
    (x0, y0, w, h), place0 = rect(drawn[first["id"]]), (first["x"], first["y"])
    for m in world["maps"]:
        if m["id"] in drawn:
            x, y, _, _ = rect(drawn[m["id"]])
            assert (x - x0, y - y0) == ((m["x"] - place0[0]) * w, (m["y"] - place0[1]) * h)
    fills = {c.get("class"): c.find(SVG + "rect").get("fill") for c in drawn.values()}
    assert fills["map sea"] != fills["map land"]


def test_world_plot_outlines_each_region_around_its_maps(world, world_svg):
    root = parse(world_svg.read_text())
    drawn = cells(root)
    found = outlines(root)
    assert set(found) == {r["regionName"] for r in world["regions"]}
    assert len({p.get("stroke") for p in found.values()}) == len(found)
    names = {t.get("data-region"): t for t in with_class(root, "region-name")}
    for region in world["regions"]:
        name = region["regionName"]
        assert names[name].text == name and names[name].get("fill") == found[name].get("stroke")
        # Every segment lies on a cell of the region, inside it.
        boxes = []
        for index in region["containsMaps"]:
            m = world["maps"][index]
            owner = next(c for c in drawn.values()
                         if (int(c.get("data-x")), int(c.get("data-y"))) == (m["x"], m["y"]))
            boxes.append(rect(owner))
        for x1, y1, x2, y2 in segments(found[name].get("d")):
            assert any(bx < x < bx + bw and by < y < by + bh
                       for bx, by, bw, bh in boxes
                       for x, y in (((x1 + x2) / 2, (y1 + y2) / 2),)), name


def test_region_picks_one_out_and_an_unknown_one_is_named(sample, world):
    root = parse(run("world", "plot", sample / "world.wld", "--region", "Oakvale").stdout)
    oakvale = next(r for r in world["regions"] if r["regionName"] == "Oakvale")
    assert set(cells(root)) == {world["maps"][i]["id"] for i in oakvale["containsMaps"]}
    assert list(outlines(root)) == ["Oakvale"]
    assert with_class(root, "unplaced") == []

    result = run("world", "plot", sample / "world.wld", "--region", "Atlantis", status=1)
    assert result.stdout == ""
    assert result.stderr == (f"morvane: {sample / 'world.wld'}: no region named 'Atlantis'; "
                             "its regions: Harbour, Oakvale, Bay\n")


def test_level_plot_puts_every_flora_at_its_position(sample, level_svg):
    level = run_json("level", sample / "levels.stb", LEVEL, "--json")
    root = parse(level_svg.read_text())
    points = with_class(root, "flora")
    assert len(points) == level["floraCount"] == 12
    for point, flora in zip(points, level["flora"]):
        assert float(point.get("data-x")) == flora["x"]
        assert float(point.get("data-y")) == flora["y"]
        assert point.get("data-graphics") == " ".join(map(str, flora["graphics"]))
    legend = {e.get("data-graphics"): e for e in with_class(root, "legend-graphics")}
    assert set(legend) == {str(f["graphics"][0]) for f in level["flora"]}
    for point in points:
        swatch = legend[point.get("data-graphics").split()[0]].find(SVG + "circle")
        assert swatch.get("fill") == point.get("fill")
    assert LEVEL in root.find(SVG + "text").text


def test_plot_errors_and_the_level_command_without_plot(sample, tmp_path):
    result = run("level", "plot", sample / "levels.stb", "No_Such_Level", "-o",
                 tmp_path / "x.svg", status=1)
    assert "No_Such_Level" in result.stderr and not (tmp_path / "x.svg").exists()
    run("world", "plot", tmp_path / "missing.wld", status=1)
    # The level command itself still wants its archive.
    assert "STB" in run("level", status=2).stderr
    assert run("level", sample / "levels.stb", LEVEL).stdout.startswith(f"Level {LEVEL}: 12 flora")


# --- What a person sees: both pictures rendered by headless Chromium ----------------------

def chromium():
    return os.environ.get("MORVANE_CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")


needs_chromium = pytest.mark.skipif(
    chromium() is None,
    reason="headless Chromium is not installed (Debian package chromium; scripts/setup-deps.sh "
           "installs it), or set MORVANE_CHROMIUM")


def render(svg: Path, out: Path):
    """The picture as Chromium shows it, at its own size: a list of rows of (r, g, b)."""
    root = parse(svg.read_text())
    width, height = int(float(root.get("width"))), int(float(root.get("height")))
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}", "--hide-scrollbars",
                   "--force-device-scale-factor=1", f"--window-size={width},{height}",
                   f"--screenshot={out}", svg.resolve().as_uri()]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and out.exists(), result.stderr
    image = decode_png(out.read_bytes())
    assert len(image) == height and len(image[0]) == width
    return image


def decode_png(data: bytes):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing, as rows of (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b, c = previous[i], previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def near(pixel, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, expected))


SEA, LAND = (0x3F, 0x7F, 0xD0), (0x8F, 0xC4, 0x6A)


@needs_chromium
def test_chromium_shows_the_world_cells_and_outlines(world, world_svg, tmp_path):
    image = render(world_svg, tmp_path / "world.png")
    root = parse(world_svg.read_text())
    drawn = cells(root)

    def share(box, expected):
        x, y, w, h = (int(v) for v in box)
        inside = [image[py][px] for py in range(y + 2, y + h - 2) for px in range(x + 2, x + w - 2)]
        return sum(near(p, expected) for p in inside) / len(inside)

    # Text, outlines and region names cover some of a cell, never most of it.
    for m in world["maps"]:
        if m["id"] in drawn:
            box = rect(drawn[m["id"]])
            assert share(box, SEA if m["isSea"] else LAND) > 0.5, m["levelName"]
            assert share(box, LAND if m["isSea"] else SEA) < 0.05, m["levelName"]
    # A place without a map shows neither.
    x, y, w, h = rect(drawn[world["maps"][0]["id"]])
    places = {(m["x"], m["y"]) for m in world["maps"]}
    column = min(m["x"] for m in world["maps"])
    empty = next((column + dx, world["maps"][0]["y"]) for dx in range(100)
                 if (column + dx, world["maps"][0]["y"]) not in places)
    box = (x + (empty[0] - world["maps"][0]["x"]) * w, y, w, h)
    assert share(box, SEA) == share(box, LAND) == 0

    for name, path in outlines(root).items():
        stroke = colour(path.get("stroke"))
        mids = [image[int((y1 + y2) / 2)][int((x1 + x2) / 2)]
                for x1, y1, x2, y2 in segments(path.get("d"))]
        assert sum(near(p, stroke) for p in mids) >= 0.75 * len(mids), name
    # Outside the grid the page is white.
    assert near(image[3][3], (255, 255, 255))


@needs_chromium
def test_chromium_shows_the_flora_points(level_svg, tmp_path):
    image = render(level_svg, tmp_path / "level.png")
    root = parse(level_svg.read_text())
    points = [(float(p.get("cx")), float(p.get("cy")), colour(p.get("fill")))
              for p in with_class(root, "flora")]
    checked = 0
    for i, (cx, cy, fill) in enumerate(points):
        # A point drawn later on top of this one would hide its centre.
        if any(abs(cx - x) < 10 and abs(cy - y) < 10 for x, y, _ in points[i + 1:]):
            continue
        assert near(image[int(cy)][int(cx)], fill), (i, image[int(cy)][int(cx)], fill)
        checked += 1
    assert checked >= len(points) // 2
    area = with_class(root, "plot-area")[0]
    ax, ay = int(float(area.get("x"))), int(float(area.get("y")))
    assert near(image[ay + 3][ax + 3], colour(area.get("fill")))


# --- Measured in the page: Chromium lays the picture out and a script reads the boxes ------

def measure(svg: Path, script: str):
    """What `script` (the body of a function given the <svg> element) returns, run by headless
    Chromium on the picture inlined in a page; boxes are in the page's pixels."""
    page = svg.with_suffix(".measure.html")
    page.write_text(
        "<!DOCTYPE html><html><body style='margin:0'>" + svg.read_text().split("?>", 1)[-1] +
        "<pre id='measured'></pre><script>"
        "const box = e => { const r = e.getBoundingClientRect();"
        " return {x: r.x, y: r.y, width: r.width, height: r.height}; };"
        "document.getElementById('measured').textContent = JSON.stringify("
        f"(svg => {{ {script} }})(document.querySelector('svg')));</script></body></html>")
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}", "--dump-dom",
                   page.resolve().as_uri()]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    dom = ET.fromstring(result.stdout.split("<pre id=\"measured\">", 1)[1].split("</pre>")[0]
                        .join(("<r>", "</r>")))
    return json.loads(html.unescape(dom.text or "null"))


@needs_chromium
def test_chromium_measures_one_scale_on_both_axes_of_the_level(level_svg):
    points = measure(level_svg, """
        return [...svg.querySelectorAll('circle.flora')].map(p => {
            const b = box(p);
            return {x: +p.dataset.x, y: +p.dataset.y,
                    px: b.x + b.width / 2, py: b.y + b.height / 2}; });""")
    assert len(points) == 12
    widest = max(((a, b) for a in points for b in points), key=lambda ab: abs(ab[0]["x"] - ab[1]["x"]))
    tallest = max(((a, b) for a in points for b in points), key=lambda ab: abs(ab[0]["y"] - ab[1]["y"]))
    (a, b), (c, d) = widest, tallest
    across = (b["px"] - a["px"]) / (b["x"] - a["x"])
    up = (d["py"] - c["py"]) / (d["y"] - c["y"])
    assert across > 0 and up < 0  # x to the right, y upwards on the screen
    assert abs(across + up) <= 0.01 * across, (across, -up)
    # Every point agrees with that one scale.
    for p in points:
        assert abs(p["px"] - a["px"] - (p["x"] - a["x"]) * across) < 0.6
        assert abs(p["py"] - a["py"] + (p["y"] - a["y"]) * across) < 0.6

    root = parse(level_svg.read_text())
    labels = {e.get("class"): e.text for e in with_class(root, "x-label") + with_class(root, "y-label")}
    assert labels == {"x-label": "x \u2192", "y-label": "y \u2191"}
    assert "y upwards" in "".join(root.itertext())


@needs_chromium
@pytest.mark.parametrize("region", [None, "Harbour", "Oakvale", "Bay"])
def test_chromium_measures_the_world_within_its_page_and_a_legend_of_what_is_drawn(
        sample, tmp_path, region):
    out = tmp_path / "world.svg"
    run("world", "plot", sample / "world.wld", "-o", out, *(["--region", region] if region else []))
    seen = measure(out, """
        const page = box(svg);
        const parts = [...svg.querySelectorAll('text, rect, path')].map(box)
            .filter(b => b.width > 0);
        return {page, right: Math.max(...parts.map(b => b.x + b.width)),
                bottom: Math.max(...parts.map(b => b.y + b.height)),
                drawn: [...new Set([...svg.querySelectorAll('g.map')].map(
                    g => g.classList.contains('sea') ? 'sea' : 'land'))].sort(),
                legend: [...svg.querySelectorAll('g.legend-sea, g.legend-land')].map(
                    g => g.getAttribute('class').split('-')[1]).sort()};""")
    assert seen["page"]["width"] <= 1400
    assert seen["right"] <= seen["page"]["width"] + 0.5
    assert seen["bottom"] <= seen["page"]["height"] + 0.5
    assert seen["legend"] == seen["drawn"]


def contrast(first, second):
    def luminance(rgb):
        linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
                  for c in (v / 255 for v in rgb)]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    a, b = sorted((luminance(first), luminance(second)))
    return (b + 0.05) / (a + 0.05)


COMPUTED = """
    const rgb = text => text.match(/[0-9.]+/g).slice(0, 3).map(Number);
    const style = (e, what) => rgb(getComputedStyle(e)[what]);"""


@needs_chromium
def test_chromium_colours_keep_three_to_one_against_their_background(sample, level_svg, tmp_path):
    level = measure(level_svg, COMPUTED + """
        return {background: style(svg.querySelector('rect.plot-area'), 'fill'),
                fills: [...svg.querySelectorAll('circle.flora, g.legend circle')].map(
                    p => style(p, 'fill'))};""")
    assert level["fills"]
    for fill in level["fills"]:
        assert contrast(fill, level["background"]) >= 3, fill
    out = tmp_path / "world.svg"
    run("world", "plot", sample / "world.wld", "-o", out)
    world = measure(out, COMPUTED + """
        return {background: style(svg.querySelector('g.grid rect'), 'fill'),
                strokes: [...svg.querySelectorAll('path.region-outline')].map(
                    p => style(p, 'stroke')),
                names: [...svg.querySelectorAll('text.region-name')].map(
                    p => style(p, 'fill'))};""")
    assert len(world["strokes"]) == 3 and len(world["names"]) >= 3
    for paint in world["strokes"] + world["names"]:
        assert contrast(paint, world["background"]) >= 3, paint


def parts(places):
    """`places` in groups that touch side by side."""
    left, groups = set(places), []
    while left:
        group, todo = set(), [left.pop()]
        while todo:
            x, y = todo.pop()
            group.add((x, y))
            for near_by in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if near_by in left:
                    left.remove(near_by)
                    todo.append(near_by)
        groups.append(group)
    return groups


def crowded_script():
    """A world whose names do not all fit: a place in five regions, names of the widest letters
    and of East Asian characters, long level names, a region in three parts."""
    maps = [(1, 0, 0, "Greywater_Harbour_Docks"), (2, 1, 0, "Cliffs_Of_Mourning_Long"),
            (3, 0, 1, "A"), (4, 1, 1, "Shared_Place_Map"), (5, 3, 3, "Far_Away"),
            (6, 2, 1, "Lonely"), (7, 3, 0, "WWWWWWWWWWWWWWWWWWWW")]
    regions = [("WWWWWWWWWWWWWWW", [1]), ("Alpha_Region", [4]), ("Beta_Region", [4, 2]),
               ("Gamma_Region", [4]), ("Delta", [4, 6]), ("Split", [1, 4, 5]),
               ("\u6771\u4eac\u6e7e\u306e\u5927\u304d\u306a\u6e2f", [2]),
               ("Greywater_Bay", [3]), ("Mm", [7])]
    names = {i: name for i, _, _, name in maps}
    lines = []
    for i, x, y, name in maps:
        lines += [f"NewMap {i};", f"MapX {x};", f"MapY {y};", f'LevelName "{name}";', "EndMap;"]
    for i, (name, contains) in enumerate(regions):
        lines += [f"NewRegion {10 + i};", f'RegionName "{name}";']
        lines += [f'ContainsMap "{names[m]}";' for m in contains] + ["EndRegion;"]
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("crowded")
    script = folder / "crowded.wld"
    script.write_text(crowded_script(), encoding="utf-8")
    out = folder / "crowded.svg"
    run("world", "plot", script, "-o", out)
    return run_json("world", "export", script), out


@needs_chromium
@pytest.mark.parametrize("picture", ["sample", "crowded"])
def test_chromium_measures_region_names_inside_their_outline_and_clear_of_other_text(
        request, picture):
    world, svg = ((request.getfixturevalue("world"), request.getfixturevalue("world_svg"))
                  if picture == "sample" else request.getfixturevalue("crowded"))
    seen = measure(svg, """
        const user = e => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; };
        return {page: [svg.viewBox.baseVal.width, svg.viewBox.baseVal.height],
                names: [...svg.querySelectorAll('text.region-name')].map(t => ({
                    region: t.dataset.region, place: t.dataset.place, box: user(t),
                    ledOut: t.classList.contains('led-out')})),
                leaders: [...svg.querySelectorAll('line.region-leader')].map(l => ({
                    region: l.dataset.region, place: l.dataset.place,
                    from: [+l.getAttribute('x1'), +l.getAttribute('y1')],
                    to: [+l.getAttribute('x2'), +l.getAttribute('y2')]})),
                cellText: [...svg.querySelectorAll('g.map text')].map(t => ({
                    place: t.parentNode.dataset.x + ', ' + t.parentNode.dataset.y, box: user(t)})),
                cells: [...svg.querySelectorAll('g.map')].map(g => ({
                    place: g.dataset.x + ', ' + g.dataset.y, box: user(g.querySelector('rect'))})),
                outlines: [...svg.querySelectorAll('path.region-outline')].map(p => ({
                    region: p.dataset.region, d: p.getAttribute('d')}))};""")
    cell_at = {c["place"]: c["box"] for c in seen["cells"]}

    def inside(box, outer):
        return outer[0] <= box[0] and outer[1] <= box[1] and box[2] <= outer[2] and box[3] <= outer[3]

    def overlap(a, b):
        return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]

    strokes = [(min(x1, x2) - 1.25, min(y1, y2) - 1.25, max(x1, x2) + 1.25, max(y1, y2) + 1.25)
               for outline in seen["outlines"] for x1, y1, x2, y2 in segments(outline["d"])]
    # A map's name stays in its cell and clear of every outline.
    for text in seen["cellText"]:
        assert inside(text["box"], cell_at[text["place"]]), text
        assert not any(overlap(text["box"], line) for line in strokes), text
    for name in seen["names"]:
        box = name["box"]
        assert inside(box, (0, 0, *seen["page"])), name
        assert not any(overlap(box, line) for line in strokes), name
        for other in seen["names"]:
            assert other is name or not overlap(box, other["box"]), (name, other)
        for text in seen["cellText"]:
            assert not overlap(box, text["box"]), (name, text)
        if name["ledOut"]:
            # Outside the grid, and led there by a line from inside the place it names.
            assert not any(overlap(box, cell) for cell in cell_at.values()), name
            leader = next(l for l in seen["leaders"]
                          if (l["region"], l["place"]) == (name["region"], name["place"]))
            x, y = leader["from"]
            assert inside((x, y, x, y), cell_at[name["place"]]), leader
            x, y = leader["to"]
            assert box[0] - 6 <= x <= box[0] and box[1] <= y <= box[3], (leader, name)
        else:
            # In the cell that it starts in, the place it names.
            start = next((place for place, cell in cell_at.items()
                          if inside((box[0], box[1], box[0], box[1]), cell)), None)
            assert start == name["place"] and inside(box, cell_at[start]), name
    # Every part of a region carries its name.
    for region in world["regions"]:
        places = {(world["maps"][i]["x"], world["maps"][i]["y"]) for i in region["containsMaps"]}
        labelled = {n["place"] for n in seen["names"] if n["region"] == region["regionName"]}
        for part in parts(places):
            assert labelled & {f"{x}, {y}" for x, y in part}, (region["regionName"], part)
    if picture == "crowded":
        assert any(n["ledOut"] for n in seen["names"])


def test_level_plot_shows_graphics_names_beside_their_ids(sample, tmp_path):
    level = run_json("level", sample / "levels.stb", LEVEL, "--json")
    ids = sorted({f["graphics"][0] for f in level["flora"]})
    names = tmp_path / "names.txt"
    names.write_text("# id name\n\n" + "".join(f"{id} Tree number {n}\r\n" for n, id in
                                                enumerate(ids[:-1])))
    root = parse(run("level", "plot", sample / "levels.stb", LEVEL, "--graphics-names", names).stdout)
    legend = {e.get("data-graphics"): "".join(e.itertext()).strip() for e in with_class(root, "legend-graphics")}
    for n, id in enumerate(ids[:-1]):
        assert legend[str(id)].startswith(f"{id} Tree number {n} (")
    assert legend[str(ids[-1])].startswith(f"{ids[-1]} (")  # no name given: the id alone
    titles = [p.find(SVG + "title").text for p in with_class(root, "flora")]
    assert any(f"{ids[0]} Tree number 0" in t for t in titles)


@pytest.mark.parametrize("text, line, what", [
    ("12 Oak\nnot-a-number Birch\n", 2, "expected a graphics id"),
    ("12\n", 1, "expected a graphics id"),
    ("4294967296 Too big\n", 1, "expected a graphics id"),
    ("12 Oak\n12 Birch\n", 2, "graphics id 12 named twice"),
])
def test_a_bad_graphics_names_list_is_refused_naming_its_line(sample, tmp_path, text, line, what):
    names, out = tmp_path / "names.txt", tmp_path / "level.svg"
    names.write_text(text)
    result = run("level", "plot", sample / "levels.stb", LEVEL, "--graphics-names", names,
                 "-o", out, status=1)
    assert f"{names}: line {line}: {what}" in result.stderr and not out.exists()


def test_world_plot_draws_sees_links_on_request(sample, world):
    plain = parse(run("world", "plot", sample / "world.wld").stdout)
    assert with_class(plain, "sees-link") == []
    root = parse(run("world", "plot", sample / "world.wld", "--sees").stdout)
    drawn = cells(root)
    centre_of = {}
    for cell in drawn.values():
        x, y, w, h = rect(cell)
        centre_of[(int(cell.get("data-x")), int(cell.get("data-y")))] = (x + w / 2, y + h / 2)
    links = {(e.get("data-region"), int(e.get("data-id"))): e for e in with_class(root, "sees-link")}
    expected = set()
    for region in world["regions"]:
        # One link to each place seen; the map named is the first seen there.
        seen_places = {}
        for i in region["seesMaps"]:
            m = world["maps"][i]
            seen_places.setdefault((m["x"], m["y"]), m)
        for place, m in seen_places.items():
            expected.add((region["regionName"], m["id"]))
            link = links[(region["regionName"], m["id"])]
            assert (float(link.get("x2")), float(link.get("y2"))) == centre_of[place]
            assert link.get("stroke") == outlines(root)[region["regionName"]].get("stroke")
    assert set(links) == expected


def test_world_plot_marks_a_place_that_holds_more_maps(world, world_svg):
    root = parse(world_svg.read_text())
    per_place = {}
    for m in world["maps"]:
        per_place[(m["x"], m["y"])] = per_place.get((m["x"], m["y"]), 0) + 1
    for cell in cells(root).values():
        place = (int(cell.get("data-x")), int(cell.get("data-y")))
        marks = with_class(cell, "shared-place")
        assert [int(e.get("data-count")) for e in marks] == \
            ([per_place[place] - 1] if per_place[place] > 1 else []), place
    assert with_class(root, "legend-shared")
