// The workbench driven in headless Chromium as a person uses it: every view opened, an
// entry searched, edited and saved, a file added to an archive, two conflicting patches
// applied and settled, a world value saved after the shell added a map, flora moved, added
// and removed; no page may log an error to its console.
// MORVANE names the program, CHROMIUM the browser (default: chromium on the PATH);
// SCREENSHOTS, when set, a folder to keep a picture of each view in.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const program = process.env.MORVANE || 'morvane';
const shots = process.env.SCREENSHOTS;

function morvane(...args) {
  return execFileSync(program, args, { encoding: 'utf8' });
}

function morvaneJson(...args) {
  return JSON.parse(morvane(...args));
}

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on the PATH: install the Debian package chromium or set CHROMIUM');
}

// A patch that sets byte `offset` of OBJECT_SWORD_IRON to `value`, as a modder's `defs diff`.
function makePatch(work, tag, offset, value) {
  const mod = fs.mkdtempSync(path.join(os.tmpdir(), `morvane-mod-${tag}-`));
  for (const name of ['names.bin', 'defs.bin']) fs.copyFileSync(path.join(work, name), path.join(mod, name));
  const exported = morvaneJson('defs', 'export', path.join(mod, 'names.bin'), path.join(mod, 'defs.bin'));
  const entry = exported.entries.find((e) => e.name === 'OBJECT_SWORD_IRON');
  const data = Buffer.from(entry.data, 'base64');
  data[offset] = value;
  entry.data = data.toString('base64');
  fs.writeFileSync(path.join(mod, 'edit.json'), JSON.stringify(exported));
  morvane('defs', 'import', path.join(mod, 'names.bin'), path.join(mod, 'defs.bin'), path.join(mod, 'edit.json'));
  morvane('defs', 'diff', path.join(work, 'names.bin'), path.join(work, 'defs.bin'),
    path.join(mod, 'names.bin'), path.join(mod, 'defs.bin'), '-o', path.join(work, `${tag}.json`));
  fs.rmSync(mod, { recursive: true });
}

function ironBytes(work) {
  const exported = morvaneJson('defs', 'export', path.join(work, 'names.bin'), path.join(work, 'defs.bin'));
  return Buffer.from(exported.entries.find((e) => e.name === 'OBJECT_SWORD_IRON').data, 'base64');
}

describe('the workbench in a browser', () => {
  let work, server, address, browser, page;
  const problems = [];

  before(async () => {
    work = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'morvane-workbench-')), 'game');
    morvane('sample', work);
    makePatch(work, 'better_swords', 2, 0x70);
    makePatch(work, 'heavy_swords', 2, 0x90);
    server = spawn(program, ['serve', work], { stdio: ['ignore', 'pipe', 'inherit'] });
    address = await new Promise((resolve, reject) => {
      let text = '';
      server.stdout.on('data', (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
        if (found) resolve(found[0]);
      });
      server.on('exit', (code) => reject(new Error(`morvane serve exited with ${code}`)));
    });
    browser = await chromium.launch({
      executablePath: browserPath(),
      // Chromium's sandbox refuses to run as root; Playwright adds --no-sandbox without it.
      chromiumSandbox: process.geteuid() !== 0,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('requestfailed', (request) => problems.push(`${request.url()}: ${request.failure()?.errorText}`));
    await page.goto(address);
  });

  after(async () => {
    await browser?.close();
    server?.kill();
    if (work) fs.rmSync(path.dirname(work), { recursive: true, force: true });
  });

  async function shot(name) {
    if (!shots) return;
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, `workbench-${name}.png`) });
  }

  // The levels view as drawn, measured on the screen: each point's centre by record, and each
  // tick's value with its grid line's place across (x) or down (y).
  function drawnLevel() {
    return page.evaluate(() => {
      const centre = (n) => { const b = n.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; };
      const ticks = (kind, k) => [...document.querySelectorAll(`#levels-plot g.${kind}`)]
        .map((g) => [Number(g.querySelector('text').textContent), centre(g.querySelector('line'))[k]]);
      return {
        points: [...document.querySelectorAll('#levels-plot circle.flora')].map((n) => centre(n)),
        xTicks: ticks('x-tick', 0),
        yTicks: ticks('y-tick', 1),
        texts: [...document.querySelectorAll('#levels-plot text')].map((n) => n.textContent),
      };
    });
  }

  // Checks that `flora` (records with x and y) is drawn true: the same pixels per unit across
  // as up, measured between the outermost points, within a pixel over the drawn range; y
  // upwards; every point where the axes' ticks put its values. Gives the pixels per unit.
  async function assertDrawnTrue(flora) {
    const drawn = await drawnLevel();
    const outermost = (key) => {
      const order = flora.map((f, i) => i).sort((a, b) => flora[a][key] - flora[b][key]);
      return [order[0], order.at(-1)];
    };
    const [left, right] = outermost('x'), [low, high] = outermost('y');
    const rangeX = flora[right].x - flora[left].x, rangeY = flora[high].y - flora[low].y;
    const perX = (drawn.points[right][0] - drawn.points[left][0]) / rangeX;
    const perY = (drawn.points[low][1] - drawn.points[high][1]) / rangeY;
    assert.ok(Math.abs(perX - Math.abs(perY)) * Math.max(rangeX, rangeY) <= 1,
      `one scale on both axes: ${perX} px per unit across, ${perY} up`);
    assert.ok(perY > 0, `y grows upwards: ${perY} px per unit`);
    const axisOf = (ticks) => {
      assert.ok(ticks.length >= 2, 'the axis has ticks');
      const [first, last] = [ticks[0], ticks.at(-1)];
      const per = (last[1] - first[1]) / (last[0] - first[0]);
      return (v) => first[1] + (v - first[0]) * per;
    };
    const atX = axisOf(drawn.xTicks), atY = axisOf(drawn.yTicks);
    flora.forEach((f, i) => {
      const [x, y] = drawn.points[i];
      assert.ok(Math.abs(x - atX(f.x)) <= 1 && Math.abs(y - atY(f.y)) <= 1,
        `record ${i} at ${f.x}, ${f.y} is drawn at ${x}, ${y}; the ticks put it at ${atX(f.x)}, ${atY(f.y)}`);
    });
    for (const said of ['x \u2192', 'y \u2191', 'x grows to the right, y upwards, one scale on both'])
      assert.ok(drawn.texts.includes(said), `the plot says "${said}"`);
    return perX;
  }

  async function confirmWith(button) {
    await page.locator('#confirm').waitFor({ state: 'visible' });
    const text = await page.locator('#confirm-body').innerText();
    await page.click(button);
    return text;
  }

  test('the address sets the cookie and leaves the token out of the address bar', async () => {
    assert.equal(new URL(page.url()).search, '');
    const cookies = await page.context().cookies();
    const token = cookies.find((c) => c.name === 'morvane_token');
    assert.ok(token.httpOnly);
    assert.equal(token.sameSite, 'Strict');
    assert.equal(await page.evaluate(() => document.cookie), '');
  });

  test('the archive view lists the tree and adds an uploaded file', async () => {
    await page.click('button[data-view=archives]');
    await page.getByRole('button', { name: 'textures/' }).click();
    await page.getByRole('button', { name: 'ui/' }).click();
    await page.getByRole('button', { name: 'icons/' }).click();
    await page.locator('#archive-table').getByText('textures\\ui\\icons\\sword_iron.dds').waitFor();
    await page.locator('#archive-upload').setInputFiles({ name: 'axe.dds', mimeType: 'application/octet-stream', buffer: Buffer.from('DDS axe') });
    await page.click('#archive-add');
    const said = await confirmWith('#confirm-ok');
    assert.match(said, /Adds the entry textures\\ui\\icons\\axe\.dds \(7 bytes\)/);
    await page.locator('#archive-table').getByText('textures\\ui\\icons\\axe.dds').waitFor();
    assert.match(await page.locator('#status').innerText(), /wrote archive\.bbb/);
    const listed = morvaneJson('archive', 'list', path.join(work, 'archive.bbb'), '--json');
    assert.ok(listed.entries.some((e) => e.name === 'textures\\ui\\icons\\axe.dds' && e.size === 7));
    await shot('archives');
  });

  test('a definitions entry is searched, edited and saved, and the change is on disk', async () => {
    await page.click('button[data-view=defs]');
    await page.fill('#defs-search', 'sword_iron');
    await page.locator('#defs-spacer .row', { hasText: 'OBJECT_SWORD_IRON' }).click();
    await page.locator('#defs-entry h2', { hasText: 'OBJECT_SWORD_IRON' }).waitFor();
    assert.ok(await page.locator('#defs-entry').getByText('A plain iron sword.').count() > 0);
    const hex = await page.inputValue('#edit-hex');
    await page.fill('#edit-hex', '07' + hex.slice(2));
    await page.click('#edit-save');
    const said = await confirmWith('#confirm-ok');
    assert.match(said, /Writes defs\.bin and names\.bin: 1 changed/);
    await page.locator('#status', { hasText: 'wrote defs.bin, names.bin' }).waitFor();
    assert.equal(ironBytes(work)[0], 0x07);
    await page.locator('#defs-entry table.hex td', { hasText: /^07 00 65/ }).waitFor();
    await shot('definitions');
  });

  test('cancelling a save writes nothing', async () => {
    const before = fs.readFileSync(path.join(work, 'defs.bin'));
    const hex = await page.inputValue('#edit-hex');
    await page.fill('#edit-hex', '08' + hex.slice(2));
    await page.click('#edit-save');
    await confirmWith('#confirm-cancel');
    await page.locator('#status', { hasText: 'Nothing was written.' }).waitFor();
    assert.deepEqual(fs.readFileSync(path.join(work, 'defs.bin')), before);
  });

  test('two patches with a conflict are shown, then settled and applied', async () => {
    await page.locator('#patch-list input[data-path="better_swords.json"]').check();
    await page.locator('#patch-list input[data-path="heavy_swords.json"]').check();
    await page.click('#patch-apply');
    await page.locator('#patch-outcome table.conflicts').waitFor();
    const table = await page.locator('#patch-outcome table.conflicts').innerText();
    assert.match(table, /OBJECT_SWORD_IRON/);
    assert.match(table, /better_swords\.json, heavy_swords\.json/);
    assert.match(await page.locator('#status').innerText(), /settle the conflicts first/);
    assert.equal(ironBytes(work)[2], 0x65);
    await page.selectOption('#patch-prefer', 'last');
    await page.click('#patch-apply');
    const said = await confirmWith('#confirm-ok');
    assert.match(said, /kept heavy_swords\.json; dropped better_swords\.json/);
    await page.locator('#status', { hasText: 'Applied 2 patches' }).waitFor();
    assert.equal(ironBytes(work)[2], 0x90);
    await shot('patches');
  });

  test('the world map is selected, a value edited and merged with the shell\'s edit since', async () => {
    const script = path.join(work, 'world.wld');
    await page.click('button[data-view=world]');
    await page.locator('#world-map g.map').first().waitFor();
    await page.click('#world-zoom-in');
    await page.locator('#world-map g.map[data-id="2"]').click();
    await page.locator('#world-values h2', { hasText: 'Greywater_Market' }).waitFor();
    // A map added first in the shell after the page loaded the world: the save keeps it, and
    // the value edited lands on the map shown, now the third.
    const shell = morvaneJson('world', 'export', script);
    shell.maps.unshift({ ...shell.maps[0], id: 90, uid: 1090, levelName: 'Newcomer' });
    for (const region of shell.regions) {
      for (const key of ['containsMaps', 'seesMaps']) region[key] = region[key].map((i) => (i === null ? i : i + 1));
    }
    fs.writeFileSync(path.join(work, 'shell.json'), JSON.stringify(shell));
    morvane('world', 'import', script, path.join(work, 'shell.json'), '--quiet');
    await page.fill('#world-y', '6');
    await page.click('#world-save');
    const said = await confirmWith('#confirm-ok');
    assert.match(said, /\/maps\/1\/y: 4 → 6/);
    await page.locator('#status', { hasText: 'wrote world.wld' }).waitFor();
    const maps = morvaneJson('world', 'export', script).maps;
    assert.deepEqual(maps.slice(0, 3).map((m) => [m.uid, m.y]), [[1090, 4], [1001, 4], [1002, 6]]);
    await page.locator('#world-map g.map[data-id="90"]').waitFor(); // reloaded
    assert.equal(await page.inputValue('#world-uid'), '1002'); // the map shown before
    await page.click('#world-fit');
    await shot('world');
  });

  test('a level shows its flora at one scale on both axes, and a point selects', async () => {
    await page.click('button[data-view=levels]');
    await page.locator('#levels-plot circle.flora').first().waitFor();
    const expected = morvaneJson('level', path.join(work, 'levels.stb'), 'greywater_harbour', '--json');
    assert.equal(await page.locator('#levels-plot circle.flora').count(), expected.floraCount);
    await assertDrawnTrue(expected.flora);
    await page.locator('#levels-plot circle.flora[data-index="3"]').click();
    assert.equal(await page.inputValue('#flora-x'), String(expected.flora[3].x));
    assert.equal(await page.inputValue('#flora-y'), String(expected.flora[3].y));
  });

  test('a flora point is moved by dragging and by value, saved, and the change is on disk', async () => {
    const levelFile = path.join(work, 'levels.stb');
    const before = morvaneJson('level', levelFile, 'greywater_harbour', '--json');
    const perUnit = await assertDrawnTrue(before.flora);
    const dot = page.locator('#levels-plot circle.flora[data-index="3"]');
    const box = await dot.boundingBox();
    const from = [box.x + box.width / 2, box.y + box.height / 2], to = [box.x + 120, box.y + 20];
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to, { steps: 8 });
    await page.mouse.up();
    // The record moves by the pixels dragged at the plot's scale, down being less y (within a
    // pixel, the values kept to hundredths).
    const x = Number(await page.inputValue('#flora-x'));
    const y = Number(await page.inputValue('#flora-y'));
    const near = (a, b) => Math.abs(a - b) <= 1 / perUnit + 0.005;
    assert.ok(near(x, before.flora[3].x + (to[0] - from[0]) / perUnit), `dragged right: ${before.flora[3].x} → ${x}`);
    assert.ok(near(y, before.flora[3].y - (to[1] - from[1]) / perUnit), `dragged down: ${before.flora[3].y} → ${y}`);
    await page.fill('#flora-y', '-30.5');
    await page.press('#flora-y', 'Enter');
    await assertDrawnTrue(before.flora.map((f, i) => (i === 3 ? { x, y: -30.5 } : f)));
    await page.click('#levels-save');
    const said = await confirmWith('#confirm-ok');
    assert.match(said, new RegExp(`record 3: rx ${before.flora[3].x} → ${x}, ry ${before.flora[3].y} → -30.5`));
    await page.locator('#status', { hasText: 'wrote levels.stb' }).waitFor();
    const after = morvaneJson('level', levelFile, 'greywater_harbour', '--json');
    assert.deepEqual([after.flora[3].x, after.flora[3].y], [x, -30.5]);
    assert.deepEqual(after.flora.filter((_, i) => i !== 3), before.flora.filter((_, i) => i !== 3));
    await page.locator('#levels-plot circle.flora[data-index="3"]').click();
    await shot('levels');
  });

  test('a record added and another removed are written, the cancelled save writes nothing', async () => {
    const levelFile = path.join(work, 'levels.stb');
    const before = morvaneJson('level', levelFile, 'greywater_harbour', '--json');
    const bytes = fs.readFileSync(levelFile);
    await page.locator('#levels-plot circle.flora[data-index="0"]').click();
    await page.click('#levels-remove');
    await page.click('#levels-add');
    assert.equal(await page.locator('#levels-plot circle.flora').count(), before.floraCount);
    await page.click('#levels-save');
    assert.match(await confirmWith('#confirm-cancel'), /record 0 removed/);
    assert.deepEqual(fs.readFileSync(levelFile), bytes);
    await page.click('#levels-save');
    assert.match(await confirmWith('#confirm-ok'), /added at/);
    await page.locator('#status', { hasText: 'wrote levels.stb' }).waitFor();
    const after = morvaneJson('level', levelFile, 'greywater_harbour', '--json');
    assert.equal(after.floraCount, before.floraCount);
    assert.deepEqual(after.flora.slice(0, -1).map((f) => f.x), before.flora.slice(1).map((f) => f.x));
  });

  test('no page logged an error', () => {
    assert.deepEqual(problems, []);
  });
});
