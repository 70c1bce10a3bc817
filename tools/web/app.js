// The workbench's page: four views over the server's JSON routes. Every name from the files
// reaches the page as text (textContent), never as markup.

const xsrf = document.querySelector('meta[name="morvane-xsrf"]').content;
const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

class RequestError extends Error {
  constructor(status, detail) {
    super(detail.error || `request failed (${status})`);
    this.status = status;
    this.detail = detail;
  }
}

async function api(path, body) {
  const options = { credentials: 'same-origin', headers: { 'X-Morvane-XSRF': xsrf } };
  if (body instanceof FormData) {
    options.method = 'POST';
    options.body = body;
  } else if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const text = await response.text();
  let json = {};
  try { json = text ? JSON.parse(text) : {}; } catch { json = { error: text }; }
  if (!response.ok) throw new RequestError(response.status, json);
  return json;
}

function query(params) {
  return new URLSearchParams(params).toString();
}

// Runs `work(id)` and shows the progress that the server reports under `id` meanwhile.
async function withProgress(what, work) {
  const id = crypto.randomUUID();
  let running = true;
  const poll = async () => {
    while (running) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      if (!running) break;
      const report = await api('/api/progress?' + query({ id })).catch(() => null);
      if (running && report?.isRunning) status(`${what}: ${Math.round(report.value * 100)}%`);
    }
  };
  poll();
  try {
    return await work(id);
  } finally {
    running = false;
  }
}

function status(text, isError = false) {
  const bar = $('status');
  bar.textContent = text;
  bar.classList.toggle('error', isError);
}

function failed(error) {
  status(error.message, true);
}

// Shows what a change will write and resolves to whether the person confirmed it.
function confirmWrite(title, ...body) {
  const dialog = $('confirm');
  $('confirm-title').textContent = title;
  $('confirm-body').replaceChildren(...body);
  dialog.showModal();
  return new Promise((resolve) => {
    const done = (answer) => () => {
      dialog.close();
      $('confirm-ok').onclick = null;
      $('confirm-cancel').onclick = null;
      resolve(answer);
    };
    $('confirm-ok').onclick = done(true);
    $('confirm-cancel').onclick = done(false);
  });
}

function written(outcome, what) {
  const files = outcome.written || [];
  status(files.length ? `${what}; wrote ${files.join(', ')}` : `${what}; no file was written`);
}

// "1 value", "3 values".
function count(n, noun, nouns = `${noun}s`) {
  return `${n} ${n === 1 ? noun : nouns}`;
}

function hexOf(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
}

function conflictTable(conflicts) {
  const head = el('tr', {}, ...['entry', 'definition', 'bytes', 'patches', 'conflict', 'values', 'settled']
    .map((h) => el('th', { text: h })));
  const rows = conflicts.map((c) => {
    const range = c.range ? `${c.range.offset}-${c.range.offset + Math.max(c.range.length, 1) - 1}` : '';
    const values = [c.before ? `before ${c.before.hex ?? ''}` : '']
      .concat((c.sides || []).map((s) => `${s.patch ?? 'database'} ${s.hex ?? ''}`)).join('; ');
    const settled = c.isSettled ? `kept ${c.kept.join(', ')}; dropped ${c.dropped.join(', ')}` : 'no';
    return el('tr', {}, ...[c.entry.name, c.entry.definition, range, c.patches.join(', '), c.what,
      values, settled].map((t) => el('td', { text: t })));
  });
  return el('table', { class: 'conflicts' }, el('thead', {}, head), el('tbody', {}, ...rows));
}

// ---------------------------------------------------------------------------------------
// The workspace's files, and the choosers that offer them.

let workspace = { files: [] };

function fill(select, kinds, preferred) {
  const previous = select.value;
  select.replaceChildren(...workspace.files.filter((f) => kinds.includes(f.kind))
    .map((f) => el('option', { value: f.path, text: f.path })));
  if ([...select.options].some((o) => o.value === previous)) select.value = previous;
  else if (preferred && [...select.options].some((o) => o.value === preferred)) select.value = preferred;
}

async function loadWorkspace() {
  workspace = await api('/api/workspace');
  $('workspace-name').textContent = workspace.root;
  fill($('archive-file'), ['archive', 'levels']);
  fill($('defs-file'), ['definitions']);
  fill($('defs-names'), ['names'], namesFor($('defs-file').value));
  fill($('world-file'), ['world']);
  fill($('levels-file'), ['levels']);
}

// The names table beside a definitions file: defs_xbox.bin goes with names_xbox.bin.
function namesFor(defs) {
  const slash = defs.lastIndexOf('/') + 1;
  return defs.slice(0, slash) + defs.slice(slash).replace('defs', 'names');
}

// ---------------------------------------------------------------------------------------
// Archives

const archive = { folder: '', files: [], offset: 0, total: 0 };

async function showArchive(append = false) {
  const file = $('archive-file').value;
  if (!file) return;
  const search = $('archive-search').value;
  const offset = append ? archive.files.length : 0;
  const listing = await api('/api/archive?' + query({ file, folder: archive.folder, q: search, offset, limit: 200 }));
  archive.files = append ? archive.files.concat(listing.files) : listing.files;
  archive.total = listing.fileCount;
  $('archive-count').textContent = `${listing.entryCount} entries` + (search ? `, ${listing.fileCount} match` : '');
  const crumbs = [el('button', { text: file, onclick: () => openFolder('') })];
  let path = '';
  for (const part of archive.folder.split('/').filter(Boolean)) {
    path += part + '/';
    const target = path;
    crumbs.push(' / ', el('button', { text: part, onclick: () => openFolder(target) }));
  }
  $('archive-path').replaceChildren(...crumbs);
  const rows = [];
  if (!search) for (const folder of listing.folders) {
    rows.push(el('tr', { class: 'folder-row' }, el('td'),
      el('td', {}, el('button', { class: 'folder', text: folder.name + '/', onclick: () => openFolder(folder.path + '/') })),
      el('td', { class: 'num', text: `${folder.count} files, ${folder.bytes} bytes` }), el('td')));
  }
  for (const entry of archive.files) {
    const href = '/api/archive/entry?' + query({ file, index: entry.index });
    rows.push(el('tr', { 'data-index': entry.index },
      el('td', {}, el('input', { type: 'checkbox', class: 'pick', 'data-name': entry.name })),
      el('td', { text: entry.name }), el('td', { class: 'num', text: String(entry.size) }),
      el('td', {}, el('a', { href, download: '', text: 'download' }))));
  }
  $('archive-table').tBodies[0].replaceChildren(...rows);
  $('archive-more').hidden = archive.files.length >= archive.total;
}

function openFolder(folder) {
  archive.folder = folder;
  $('archive-search').value = '';
  showArchive().catch(failed);
}

async function addToArchive() {
  const upload = $('archive-upload').files[0];
  if (!upload) return status('Choose a file to add first.', true);
  const file = $('archive-file').value;
  const name = $('archive-entry-name').value || (archive.folder.replaceAll('/', '\\') + upload.name);
  const form = (dryRun, progress = '') => {
    const data = new FormData();
    data.append('file', file);
    data.append('name', name);
    data.append('dryRun', dryRun ? 'true' : 'false');
    data.append('progress', progress);
    data.append('data', upload);
    return data;
  };
  const plan = await api('/api/archive/add', form(true));
  const ok = await confirmWrite(`Write ${file}?`, el('p', {
    text: `${plan.isReplaced ? 'Replaces' : 'Adds'} the entry ${plan.name} (${plan.bytes} bytes); ` +
      `the archive is updated in place and then holds ${plan.entryCount} entries.` }));
  if (!ok) return status('Nothing was written.');
  const done = await withProgress(`Writing ${file}`, (id) => api('/api/archive/add', form(false, id)));
  written(done, `${done.isReplaced ? 'Replaced' : 'Added'} ${done.name}`);
  await showArchive();
}

function pickedNames() {
  return [...document.querySelectorAll('#archive-table .pick:checked')].map((box) => box.dataset.name);
}

async function removeFromArchive() {
  const names = pickedNames();
  if (!names.length) return status('Tick the entries to remove first.', true);
  const file = $('archive-file').value;
  const plan = await api('/api/archive/remove', { file, names, dryRun: true });
  const ok = await confirmWrite(`Write ${file}?`, el('p', { text: `Removes ${count(names.length, 'entry', 'entries')}; ${plan.entryCount} are left:` }),
    el('ul', {}, ...names.map((n) => el('li', { text: n }))));
  if (!ok) return status('Nothing was written.');
  written(await withProgress(`Writing ${file}`, (progress) => api('/api/archive/remove', { file, names, progress })),
    `Removed ${count(names.length, 'entry', 'entries')}`);
  await showArchive();
}

async function extractFromArchive() {
  const file = $('archive-file').value;
  const folder = $('archive-extract-folder').value;
  const patterns = pickedNames().length ? pickedNames() : (archive.folder ? [archive.folder] : []);
  const ok = await confirmWrite(`Extract into ${folder}?`, el('p', {
    text: `Writes ${patterns.length ? patterns.join(', ') : 'every entry'} of ${file} into ${folder} ` +
      '(a file there that differs from its entry is not replaced).' }));
  if (!ok) return status('Nothing was written.');
  try {
    const done = await api('/api/archive/extract', { file, folder, patterns });
    status(`Extracted ${done.written.length} files (${done.bytes} bytes) into ${done.folder}` +
      (done.unchanged.length ? `; ${done.unchanged.length} were there already` : ''));
  } catch (error) {
    status(error.message + (error.detail.problems ? ': ' + error.detail.problems.join('; ') : ''), true);
  }
}

async function compactArchive() {
  const file = $('archive-file').value;
  const output = $('archive-compact-output').value;
  const plan = await api('/api/archive/compact', { file, output, dryRun: true });
  const ok = await confirmWrite(`Write ${output}?`, el('p', {
    text: `Writes ${output} with only the entries' data: ${plan.size} bytes (from ${plan.before}).` }));
  if (!ok) return status('Nothing was written.');
  written(await withProgress(`Writing ${output}`, (progress) => api('/api/archive/compact', { file, output, progress })),
    `Compacted ${file}`);
  await loadWorkspace();
}

// ---------------------------------------------------------------------------------------
// Definitions: a virtual list, pages fetched as they scroll into sight.

const kRow = 22;
const kPage = 200;
const defs = { pages: new Map(), count: 0, generation: 0, selected: null, entry: null };

function defsQuery(extra) {
  return query({ names: $('defs-names').value, defs: $('defs-file').value,
    q: $('defs-search').value, field: $('defs-field').value, ...extra });
}

async function resetDefs() {
  defs.pages.clear();
  defs.generation += 1;
  const first = await fetchDefsPage(0, defs.generation);
  if (!first) return;
  defs.count = first.matchCount;
  $('defs-count').textContent = `${first.matchCount} of ${first.entryCount} entries (${first.platform})`;
  $('defs-spacer').style.height = `${defs.count * kRow}px`;
  $('defs-scroller').scrollTop = 0;
  renderDefs();
}

async function fetchDefsPage(page, generation) {
  const result = await api('/api/defs?' + defsQuery({ offset: page * kPage, limit: kPage }));
  if (generation !== defs.generation) return null;
  defs.pages.set(page, result.entries);
  return result;
}

function renderDefs() {
  const scroller = $('defs-scroller');
  const first = Math.floor(scroller.scrollTop / kRow);
  const last = Math.min(defs.count, first + Math.ceil(scroller.clientHeight / kRow) + 2);
  const rows = [];
  const wanted = new Set();
  for (let i = first; i < last; i++) {
    const page = Math.floor(i / kPage);
    const entries = defs.pages.get(page);
    if (!entries) { wanted.add(page); continue; }
    const entry = entries[i - page * kPage];
    const row = el('div', { class: 'row' + (defs.selected === entry.index ? ' selected' : ''), 'data-index': entry.index,
      onclick: () => showEntry(entry.index).catch(failed) },
      el('span', { class: 'c-index', text: String(entry.index) }), el('span', { class: 'c-name', text: entry.name }),
      el('span', { class: 'c-def', text: entry.definition }), el('span', { class: 'c-len num', text: String(entry.length) }));
    row.style.top = `${i * kRow}px`;
    rows.push(row);
  }
  $('defs-spacer').replaceChildren(...rows);
  const generation = defs.generation;
  for (const page of wanted) {
    defs.pages.set(page, null);
    fetchDefsPage(page, generation).then((r) => r && renderDefs()).catch(failed);
  }
}

function hexTable(bytes, runs) {
  const inRun = new Set();
  for (const run of runs) for (let i = 0; i < run.text.length; i++) inRun.add(run.offset + i);
  const rows = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const line = bytes.slice(at, at + 16);
    const hex = el('td');
    line.forEach((b, i) => {
      hex.append(el('span', { class: inRun.has(at + i) ? 'run' : '', text: b.toString(16).padStart(2, '0') }), i === 7 ? '  ' : ' ');
    });
    const text = Array.from(line, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    rows.push(el('tr', {}, el('td', { class: 'muted', text: at.toString(16).padStart(8, '0') }), hex, el('td', { text })));
  }
  return el('table', { class: 'hex' }, el('tbody', {}, ...rows));
}

async function showEntry(index) {
  const entry = await api('/api/defs/entry?' + defsQuery({ index }));
  defs.selected = index;
  defs.entry = entry;
  renderDefs();
  const bytes = (entry.data.match(/../g) || []).map((h) => parseInt(h, 16));
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) lines.push(hexOf(bytes.slice(at, at + 16)));
  const runs = el('ul', { class: 'plain' }, ...entry.textRuns.map((r) =>
    el('li', {}, el('span', { class: 'muted', text: `${r.offset}: ` }), el('span', { text: r.text }))));
  $('defs-entry').replaceChildren(
    el('h2', { text: `${entry.name} (${entry.definition})` }),
    el('p', { class: 'muted', text: `index ${entry.index}, enum 0x${entry.enum.toString(16).toUpperCase().padStart(8, '0')}, ${entry.length} bytes` }),
    el('div', { class: 'columns' }, el('div', {}, hexTable(bytes, entry.textRuns)), el('div', {}, el('h2', { text: 'Text runs' }), runs)),
    el('h2', { text: 'Edit' }),
    el('div', { class: 'fields' },
      el('label', { for: 'edit-name', text: 'name' }), el('input', { id: 'edit-name', type: 'text', value: entry.name }),
      el('label', { for: 'edit-definition', text: 'definition' }), el('input', { id: 'edit-definition', type: 'text', value: entry.definition })),
    el('textarea', { id: 'edit-hex', class: 'hexedit', spellcheck: 'false' }),
    el('label', {}, 'If the entry changed on disk meanwhile ',
      el('select', { id: 'edit-prefer' }, el('option', { value: 'none', text: 'show the conflict' }),
        el('option', { value: 'first', text: 'keep the file on disk' }), el('option', { value: 'last', text: 'keep my edit' }))),
    el('button', { id: 'edit-save', text: 'Save…', onclick: () => saveEntry().catch(failed) }));
  $('edit-hex').value = lines.join('\n');
}

async function saveEntry() {
  const entry = defs.entry;
  const body = { names: $('defs-names').value, defs: $('defs-file').value, name: entry.name,
    definition: entry.definition, occurrence: entry.occurrence, fingerprint: entry.fingerprint,
    newName: $('edit-name').value, newDefinition: $('edit-definition').value,
    data: $('edit-hex').value, prefer: $('edit-prefer').value };
  const plan = await api('/api/defs/save', { ...body, dryRun: true });
  if (!plan.changesAnything && !plan.conflicts.length) return status('Nothing to save: the entry is as on disk.');
  const parts = [el('p', { text: `Writes ${body.defs} and ${body.names}: ${plan.summary}.` })];
  if (plan.conflicts.length) parts.push(el('p', { text: 'The entry changed on disk since it was shown:' }), conflictTable(plan.conflicts));
  if (plan.isUnsettled) {
    await confirmWrite('Conflict: nothing can be written', ...parts.slice(1),
      el('p', { text: 'Choose which side to keep, or reload the entry.' }));
    return status('Nothing was written: the conflict is unsettled.', true);
  }
  if (!await confirmWrite(`Write ${body.defs}?`, ...parts)) return status('Nothing was written.');
  const done = await api('/api/defs/save', body);
  written(done, `Saved ${body.newName}: ${done.summary}`);
  await resetDefs();
  await showEntry(entry.index);
}

const patchOrder = [];

function showPatches() {
  const patches = workspace.files.filter((f) => f.kind === 'patch');
  $('patch-list').replaceChildren(...patches.map((p) => el('label', { class: 'patch' },
    el('input', { type: 'checkbox', 'data-path': p.path, onchange: (e) => {
      const i = patchOrder.indexOf(p.path);
      if (i >= 0) patchOrder.splice(i, 1);
      if (e.target.checked) patchOrder.push(p.path);
    } }), ' ', p.path, ' ')));
  if (!patches.length) $('patch-list').replaceChildren(el('p', { class: 'muted', text: 'No patch files in the workspace.' }));
}

function patchBody(dryRun) {
  return { names: $('defs-names').value, defs: $('defs-file').value, patches: [...patchOrder],
    prefer: $('patch-prefer').value, revert: $('patch-revert').checked, dryRun };
}

function showOutcome(outcome) {
  const parts = [el('p', { text: `${outcome.summary}` + (outcome.alreadyApplied ? `; ${outcome.alreadyApplied} already applied` : '') })];
  if (outcome.conflicts.length) parts.push(conflictTable(outcome.conflicts));
  if (outcome.isUnsettled) parts.push(el('p', { class: 'problem', text: 'Conflicts left: nothing can be applied until a preference settles them.' }));
  $('patch-outcome').replaceChildren(...parts);
  return parts;
}

async function checkPatches() {
  if (!patchOrder.length) return status('Tick the patches first.', true);
  showOutcome(await api('/api/defs/patch', patchBody(true)));
  status('Checked: nothing was written.');
}

async function applyPatches() {
  if (!patchOrder.length) return status('Tick the patches first.', true);
  const plan = await api('/api/defs/patch', patchBody(true));
  showOutcome(plan);
  if (plan.isUnsettled) return status('Nothing was written: settle the conflicts first.', true);
  if (!plan.changesAnything) return status('Nothing to write: the patches are in the database already.');
  const ok = await confirmWrite(`Write ${$('defs-file').value}?`,
    el('p', { text: `${patchOrder.join(', ')}: ${plan.summary}; writes ${$('defs-file').value} and ${$('defs-names').value}.` }),
    ...(plan.conflicts.length ? [conflictTable(plan.conflicts)] : []));
  if (!ok) return status('Nothing was written.');
  const done = await api('/api/defs/patch', patchBody(false));
  showOutcome(done);
  written(done, `${$('patch-revert').checked ? 'Reverted' : 'Applied'} ${count(patchOrder.length, 'patch', 'patches')}: ${done.summary}`);
  await resetDefs();
  if (defs.selected !== null) await showEntry(defs.selected);
}

// ---------------------------------------------------------------------------------------
// World: the picture with pan and zoom, values of the chosen map or region.

const world = { file: null, document: null, view: null, svg: null, selected: null };

async function showWorld() {
  const file = $('world-file').value;
  if (!file) return;
  const result = await api('/api/world?' + query({ file }));
  world.file = file;
  world.document = result.document;
  const parsed = new DOMParser().parseFromString(result.svg, 'image/svg+xml').documentElement;
  const svg = document.importNode(parsed, true);
  svg.removeAttribute('width');
  svg.removeAttribute('height');
  world.svg = svg;
  const box = (svg.getAttribute('viewBox') || '0 0 800 600').split(/\s+/).map(Number);
  world.full = box;
  world.view = [...box];
  setView();
  $('world-map').replaceChildren(svg);
  svg.querySelectorAll('g.map').forEach((cell) => cell.addEventListener('click', () => {
    const index = world.document.maps.findIndex((m) => String(m.id) === cell.dataset.id);
    if (index >= 0) selectWorldItem('maps', index);
  }));
  $('world-regions').replaceChildren(...world.document.regions.map((r, i) =>
    el('li', {}, el('button', { class: 'folder', text: r.regionName ?? `(region ${i})`, onclick: () => selectWorldItem('regions', i) }))));
  $('world-problems').replaceChildren(...(result.problems.length ? result.problems.map((p) =>
    el('li', { class: 'problem', text: `${file}:${p.line}: ${p.what}` })) : [el('li', { class: 'muted', text: 'no problems' })]));
  // The item shown before is found again by its key: a save may have moved it.
  const shown = world.selected && world.document[world.selected.list].findIndex((item) => worldKey(world.selected.list, item) === world.selected.key);
  if (shown >= 0) selectWorldItem(world.selected.list, shown);
  else if (world.selected) {
    world.selected = null;
    $('world-values').replaceChildren(el('p', { class: 'muted', text: 'Click a map or a region.' }));
  }
}

// A map is known by its uid, a region by its name, as the world import matches them.
function worldKey(list, item) {
  return list === 'maps' ? item.uid : item.regionName;
}

function setView() {
  world.svg.setAttribute('viewBox', world.view.join(' '));
}

function zoom(factor, cx = 0.5, cy = 0.5) {
  const [x, y, w, h] = world.view;
  const nw = w * factor, nh = h * factor;
  world.view = [x + (w - nw) * cx, y + (h - nh) * cy, nw, nh];
  setView();
}

function selectWorldItem(list, index) {
  const item = world.document[list][index];
  world.selected = { list, key: worldKey(list, item) };
  world.svg.querySelectorAll('.selected').forEach((n) => n.classList.remove('selected'));
  if (list === 'maps') world.svg.querySelector(`g.map[data-id="${CSS.escape(String(item.id))}"]`)?.classList.add('selected');
  const inputs = [];
  const fields = el('div', { class: 'fields' });
  for (const [key, value] of Object.entries(item)) {
    if (value !== null && typeof value === 'object') continue;
    const input = el('input', { type: typeof value === 'number' ? 'number' : 'text', id: `world-${key}`, 'data-key': key, step: 'any' });
    input.value = value === null ? '' : String(value);
    if (typeof value === 'boolean') { input.type = 'checkbox'; input.checked = value; }
    inputs.push({ key, value, input });
    fields.append(el('label', { for: input.id, text: key }), input);
  }
  const title = list === 'maps' ? `Map ${item.levelName ?? item.id}` : `Region ${item.regionName ?? index}`;
  $('world-values').replaceChildren(el('h2', { text: title }), fields,
    el('button', { id: 'world-save', text: 'Save…', onclick: () => saveWorld(list, index, inputs).catch(failed) }));
}

function valueOf({ value, input }) {
  if (typeof value === 'boolean') return input.checked;
  if (typeof value === 'number') return input.value === '' ? null : Number(input.value);
  if (value === null && input.value === '') return null;
  return input.value;
}

// The world as loaded and as edited go to the server, which merges the edit into the script as
// it is on disk now: what another tab or the shell changed meanwhile elsewhere stays.
async function saveWorld(list, index, inputs) {
  const file = world.file;
  const changes = inputs.filter((f) => valueOf(f) !== f.value)
    .map((f) => ({ key: f.key, before: f.value, after: valueOf(f) }));
  if (!changes.length) return status('Nothing changed.');
  const { exported, ...before } = world.document; // the server records its own of "before"
  const after = structuredClone(before);
  for (const c of changes) after[list][index][c.key] = c.after;
  await api('/api/world/save', { file, before, after, dryRun: true });
  const ok = await confirmWrite(`Write ${file}?`, el('p', { text: `Changes in ${file}:` }),
    el('ul', {}, ...changes.map((c) => el('li', { text: `/${list}/${index}/${c.key}: ${JSON.stringify(c.before)} → ${JSON.stringify(c.after)}` }))));
  if (!ok) return status('Nothing was written.');
  written(await api('/api/world/save', { file, before, after }), `Saved ${count(changes.length, 'value')}`);
  await showWorld();
}

function panWith(canvas, state) {
  let start = null;
  canvas.addEventListener('pointerdown', (e) => { start = { x: e.clientX, y: e.clientY, view: [...state().view] }; });
  window.addEventListener('pointerup', () => { start = null; });
  canvas.addEventListener('pointermove', (e) => {
    if (!start || !state().svg) return;
    const scale = start.view[2] / canvas.clientWidth;
    state().view = [start.view[0] - (e.clientX - start.x) * scale, start.view[1] - (e.clientY - start.y) * scale, start.view[2], start.view[3]];
    state().svg.setAttribute('viewBox', state().view.join(' '));
  });
  canvas.addEventListener('wheel', (e) => {
    if (!state().svg) return;
    e.preventDefault();
    const r = canvas.getBoundingClientRect();
    const [x, y, w, h] = state().view;
    const f = e.deltaY > 0 ? 1.2 : 1 / 1.2;
    const cx = (e.clientX - r.left) / r.width, cy = (e.clientY - r.top) / r.height;
    state().view = [x + w * (1 - f) * cx, y + h * (1 - f) * cy, w * f, h * f];
    state().svg.setAttribute('viewBox', state().view.join(' '));
  }, { passive: false });
}

// ---------------------------------------------------------------------------------------
// Levels: flora records as points at one scale on both axes (the record's "rx" and "ry", as the
// level command shows them). The page edits a copy of the level as 'level export'
// writes it; each record remembers which record it was when read, so that the confirmation
// can say what moved, what is new and what is gone.

const levels = { before: null, after: null, origin: [], selected: null, scale: null, dragging: null };
const floraTemplate = { graphics: [0, 0, 0], x: 0, y: 0, u1: 0, unused24: '00000000', rx: 0, ry: 0, rz: 0,
  mx: 1, my: 1, ns: 0, type: 0, u2: 0, u3: 0, u4: 0, u5: 0, unused60: '00000000' };
const axis = (v) => (typeof v === 'number' ? v : 0); // a NaN's bits arrive as text
const tidy = (v) => Math.round(v * 100) / 100;

async function showLevelList() {
  const file = $('levels-file').value;
  if (!file) return;
  const result = await api('/api/levels?' + query({ file }));
  const previous = $('levels-level').value;
  $('levels-level').replaceChildren(...result.levels.map((l) => el('option', { value: l.name, text: l.name })));
  if (result.levels.some((l) => l.name === previous)) $('levels-level').value = previous;
  await showLevel();
}

async function showLevel() {
  const file = $('levels-file').value;
  const name = $('levels-level').value;
  if (!name) return;
  const level = await api('/api/level?' + query({ file, name }));
  levels.file = file;
  levels.name = name;
  levels.before = level.document;
  levels.after = structuredClone(level.document);
  levels.origin = level.document.flora.map((_, i) => i);
  levels.selected = null;
  levels.scale = null;
  $('levels-note').textContent = '';
  $('levels-values').replaceChildren(el('p', { class: 'muted', text: 'Click a point, or drag it.' }));
  renderLevel();
}

// One scale for both axes, as 'level plot' draws them, so that distances and directions are
// true: the range that needs the more room fits the plot area, the other is widened about its
// middle at the same units per pixel. x grows to the right, y upwards.
function levelScale(flora) {
  const width = 800, height = 500, margin = 50;
  const room = [width - 2 * margin, height - 2 * margin];
  const span = (v) => {
    if (!v.length) return [0, 1];
    const lo = Math.min(...v), hi = Math.max(...v);
    const pad = hi === lo ? 1 : (hi - lo) * 0.05;
    return [lo - pad, hi + pad];
  };
  const spans = [span(flora.map((f) => axis(f.rx))), span(flora.map((f) => axis(f.ry)))];
  const perUnit = Math.min(room[0] / (spans[0][1] - spans[0][0]), room[1] / (spans[1][1] - spans[1][0]));
  const [[x0, x1], [y0, y1]] = spans.map(([lo, hi], k) => {
    const half = room[k] / perUnit / 2, middle = (lo + hi) / 2;
    return [middle - half, middle + half];
  });
  const bottom = height - margin;
  return { width, height, margin, x0, x1, y0, y1, perUnit, step: tickStep(80 / perUnit),
    sx: (x) => margin + (x - x0) * perUnit,
    sy: (y) => bottom - (y - y0) * perUnit,
    vx: (px) => x0 + (px - margin) / perUnit,
    vy: (py) => y0 + (bottom - py) / perUnit };
}

// The smallest of 1, 2 or 5 times a power of ten that is at least `least`.
function tickStep(least) {
  const magnitude = 10 ** Math.floor(Math.log10(least));
  return [1, 2, 5, 10].map((f) => f * magnitude).find((s) => s >= least * (1 - 1e-9));
}

// The labels of `step`'s multiples from `lo` to `hi` (at most 50, where values too large for
// the step leave counting no way forward): as many decimals as the step needs, or four digits
// where plain decimals would be long.
function ticks(lo, hi, step) {
  const decimals = Math.max(0, -Math.floor(Math.log10(step)));
  const label = (v) => (decimals <= 6 && Math.abs(v) < 1e12 ? v.toFixed(decimals) : String(Number(v.toPrecision(4))));
  const labels = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9 && labels.length < 50; k++) labels.push(label(k * step));
  return labels;
}

function renderLevel() {
  const flora = levels.after.flora;
  if (!levels.dragging) levels.scale = levelScale(flora);
  const { width, height, margin, x0, x1, y0, y1, step, sx, sy } = levels.scale;
  $('levels-count').textContent = count(flora.length, 'flora record') + (levelChanges().length ? ', changed' : '');
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  const node = (tag, attrs, text, parent = svg) => {
    const n = document.createElementNS(ns, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
    if (text !== undefined) n.textContent = text;
    parent.append(n);
    return n;
  };
  const bottom = height - margin, right = width - margin;
  node('rect', { x: margin, y: margin, width: right - margin, height: bottom - margin, fill: 'none', stroke: '#c8cdd6' });
  // Each tick a grid line across the plot area and its value.
  for (const text of ticks(x0, x1, step)) {
    const tick = node('g', { class: 'x-tick' });
    node('line', { x1: sx(Number(text)), x2: sx(Number(text)), y1: margin, y2: bottom, stroke: '#eceef2' }, undefined, tick);
    node('text', { x: sx(Number(text)), y: bottom + 16, 'text-anchor': 'middle', 'font-size': 11, fill: '#555' }, text, tick);
  }
  for (const text of ticks(y0, y1, step)) {
    const tick = node('g', { class: 'y-tick' });
    node('line', { x1: margin, x2: right, y1: sy(Number(text)), y2: sy(Number(text)), stroke: '#eceef2' }, undefined, tick);
    node('text', { x: margin - 6, y: sy(Number(text)) + 4, 'text-anchor': 'end', 'font-size': 11, fill: '#555' }, text, tick);
  }
  node('text', { class: 'axes-note', x: margin, y: margin - 14, 'font-size': 12, fill: '#555' },
    'x grows to the right, y upwards, one scale on both');
  node('text', { class: 'axis-label', x: width / 2, y: height - 12, 'text-anchor': 'middle', 'font-size': 12 }, 'x \u2192');
  node('text', { class: 'axis-label', x: 14, y: height / 2, 'text-anchor': 'middle', 'font-size': 12 }, 'y \u2191');
  flora.forEach((f, i) => {
    const moved = levels.origin[i] === null || JSON.stringify(f) !== JSON.stringify(levels.before.flora[levels.origin[i]]);
    const dot = node('circle', { cx: sx(axis(f.rx)), cy: sy(axis(f.ry)), r: 6, fill: `hsl(${(f.graphics[0] * 47) % 360} 60% 45%)`,
      class: `flora${i === levels.selected ? ' selected' : ''}${moved ? ' changed' : ''}`, 'data-index': i });
    dot.addEventListener('pointerdown', (e) => startDrag(e, i));
    const title = document.createElementNS(ns, 'title');
    title.textContent = `record ${i}: graphics ${f.graphics.join(', ')} at ${f.rx}, ${f.ry}`;
    dot.append(title);
  });
  levels.svg = svg;
  $('levels-plot').replaceChildren(svg);
}

// Dragging a point moves its record; the scale stays as it was until the point is let go.
function startDrag(event, i) {
  event.preventDefault();
  selectFlora(i);
  const svg = levels.svg;
  const toPlot = (e) => {
    const point = new DOMPoint(e.clientX, e.clientY).matrixTransform(svg.getScreenCTM().inverse());
    return [levels.scale.vx(point.x), levels.scale.vy(point.y)];
  };
  const [startX, startY] = toPlot(event);
  const f = levels.after.flora[i];
  const origin = [axis(f.rx), axis(f.ry)];
  levels.dragging = { moved: false };
  const move = (e) => {
    const [x, y] = toPlot(e);
    f.rx = tidy(origin[0] + x - startX);
    f.ry = tidy(origin[1] + y - startY);
    levels.dragging.moved = true;
    const dot = svg.querySelector(`circle[data-index="${i}"]`);
    dot.setAttribute('cx', levels.scale.sx(f.rx));
    dot.setAttribute('cy', levels.scale.sy(f.ry));
  };
  const stop = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', stop);
    const moved = levels.dragging.moved;
    levels.dragging = null;
    if (moved) {
      renderLevel();
      selectFlora(i);
    }
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', stop);
}

function selectFlora(i) {
  levels.selected = i;
  const f = levels.after.flora[i];
  levels.svg.querySelectorAll('circle.selected').forEach((n) => n.classList.remove('selected'));
  levels.svg.querySelector(`circle[data-index="${i}"]`)?.classList.add('selected');
  const fields = el('div', { class: 'fields' }, el('span', { class: 'muted', text: 'record' }), el('span', { id: 'flora-record', text: String(i) }));
  const numeric = [['x', 'rx'], ['y', 'ry'], ['graphics 1', 0], ['graphics 2', 1], ['graphics 3', 2]];
  for (const [label, key] of numeric) {
    const id = typeof key === 'number' ? `flora-gfx${key + 1}` : `flora-${label}`;
    const value = typeof key === 'number' ? f.graphics[key] : f[key];
    const input = el('input', { id, type: typeof value === 'number' ? 'number' : 'text', step: typeof key === 'number' ? 1 : 'any' });
    input.value = String(value);
    input.addEventListener('change', () => {
      const n = input.value.trim() === '' ? NaN : Number(input.value);
      // A value that is no number goes to the server as typed, which refuses it by name.
      const v = Number.isFinite(n) ? n : input.value;
      if (typeof key === 'number') f.graphics[key] = v; else f[key] = v;
      renderLevel();
      selectFlora(i);
    });
    fields.append(el('label', { for: id, text: label }), input);
  }
  $('levels-values').replaceChildren(fields);
}

function addFlora() {
  if (!levels.after) return;
  const flora = levels.after.flora;
  const from = levels.selected !== null ? flora[levels.selected] : flora[flora.length - 1];
  const record = structuredClone(from ?? floraTemplate);
  if (from) { record.rx = tidy(axis(from.rx) + 1); record.ry = tidy(axis(from.ry) + 1); }
  flora.push(record);
  levels.origin.push(null);
  renderLevel();
  selectFlora(flora.length - 1);
  status(`Added record ${flora.length - 1}: nothing is written until you save.`);
}

function removeFlora() {
  if (levels.selected === null) return status('Click a point first.', true);
  const i = levels.selected;
  levels.after.flora.splice(i, 1);
  levels.origin.splice(i, 1);
  levels.selected = null;
  renderLevel();
  $('levels-values').replaceChildren(el('p', { class: 'muted', text: `Record ${i} removed; nothing is written until you save.` }));
}

// What the edit changes, one line each: records moved or otherwise changed, added, removed.
function levelChanges() {
  const lines = [];
  const kept = new Set();
  levels.after.flora.forEach((f, i) => {
    const was = levels.origin[i];
    if (was === null) return lines.push(`record ${i} added at ${f.rx}, ${f.ry}`);
    kept.add(was);
    const old = levels.before.flora[was];
    if (JSON.stringify(f) === JSON.stringify(old)) return;
    const fields = Object.keys(f).filter((k) => JSON.stringify(f[k]) !== JSON.stringify(old[k]));
    lines.push(`record ${was}${was === i ? '' : ` (now ${i})`}: ` +
      fields.map((k) => `${k} ${JSON.stringify(old[k])} → ${JSON.stringify(f[k])}`).join(', '));
  });
  levels.before.flora.forEach((f, i) => { if (!kept.has(i)) lines.push(`record ${i} removed (at ${f.rx}, ${f.ry})`); });
  return lines;
}

async function saveLevel() {
  if (!levels.after) return;
  const changes = levelChanges();
  if (!changes.length) return status('Nothing changed.');
  const body = { file: levels.file, level: levels.name, before: levels.before, after: levels.after };
  const plan = await api('/api/level/save', { ...body, dryRun: true });
  const ok = await confirmWrite(`Write ${levels.file}?`,
    el('p', { text: `Level ${levels.before.name} in ${levels.file}: ${count(levels.before.flora.length, 'flora record')} → ${plan.floraCount}, through the level writer:` }),
    el('ul', {}, ...changes.map((c) => el('li', { text: c }))));
  if (!ok) return status('Nothing was written.');
  const done = await api('/api/level/save', { ...body, progress: crypto.randomUUID() });
  written(done, `Saved level ${levels.before.name}: ${count(changes.length, 'change')}`);
  await showLevel();
}

// ---------------------------------------------------------------------------------------

function showView(name) {
  document.querySelectorAll('.view').forEach((v) => { v.hidden = v.id !== `view-${name}`; });
  document.querySelectorAll('.tab').forEach((t) => t.classList.toggle('active', t.dataset.view === name));
  if (location.hash !== `#${name}`) history.replaceState(null, '', `#${name}`);
  const show = { archives: () => showArchive(), defs: () => resetDefs(), world: () => showWorld(), levels: () => showLevelList() }[name];
  show().catch(failed);
}

function debounce(fn, ms) {
  let timer;
  return () => { clearTimeout(timer); timer = setTimeout(fn, ms); };
}

function wire() {
  document.querySelectorAll('.tab').forEach((t) => t.addEventListener('click', () => showView(t.dataset.view)));
  const guard = (fn) => () => fn().catch(failed);
  $('archive-file').addEventListener('change', () => openFolder(''));
  $('archive-search').addEventListener('input', debounce(guard(() => showArchive()), 150));
  $('archive-more').addEventListener('click', guard(() => showArchive(true)));
  $('archive-add').addEventListener('click', guard(addToArchive));
  $('archive-remove').addEventListener('click', guard(removeFromArchive));
  $('archive-extract').addEventListener('click', guard(extractFromArchive));
  $('archive-compact').addEventListener('click', guard(compactArchive));
  $('defs-file').addEventListener('change', () => { fill($('defs-names'), ['names'], namesFor($('defs-file').value)); resetDefs().catch(failed); });
  $('defs-names').addEventListener('change', guard(resetDefs));
  $('defs-search').addEventListener('input', debounce(guard(resetDefs), 150));
  $('defs-field').addEventListener('change', guard(resetDefs));
  $('defs-scroller').addEventListener('scroll', () => requestAnimationFrame(renderDefs));
  $('patch-check').addEventListener('click', guard(checkPatches));
  $('patch-apply').addEventListener('click', guard(applyPatches));
  $('world-file').addEventListener('change', () => { world.selected = null; showWorld().catch(failed); });
  $('world-zoom-in').addEventListener('click', () => world.svg && zoom(1 / 1.5));
  $('world-zoom-out').addEventListener('click', () => world.svg && zoom(1.5));
  $('world-fit').addEventListener('click', () => { if (world.svg) { world.view = [...world.full]; setView(); } });
  panWith($('world-map'), () => world);
  $('levels-file').addEventListener('change', guard(showLevelList));
  $('levels-level').addEventListener('change', guard(showLevel));
  $('levels-add').addEventListener('click', addFlora);
  $('levels-remove').addEventListener('click', removeFlora);
  $('levels-save').addEventListener('click', guard(saveLevel));
  $('levels-revert').addEventListener('click', guard(showLevel));
}

wire();
loadWorkspace().then(() => {
  showPatches();
  showView(['archives', 'defs', 'world', 'levels'].includes(location.hash.slice(1)) ? location.hash.slice(1) : 'archives');
}).catch(failed);
