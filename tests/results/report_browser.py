#!/usr/bin/python3
"""Opens a report.html or index.html in headless Chromium and checks it as a
person would see it: every image and tile shown loads, nothing reaches for
the network, the console stays free of errors, and (for a report) the first
view of the zoomable mosaic is drawn and zooming in shows single tiles.

Talks to the browser over the DevTools protocol on a pipe (standard library
only). Prints one line of figures and exits 0 when every check passed.

  report_browser.py CHROMIUM PAGE report|index|page [--cards N] [--screenshot PNG]

--screenshot keeps what the window shows at the end (a report: zoomed in to
75 px a cell).
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

# Installed before the page's own scripts: notes when the first view of the
# mosaic has every tile it shows.
FIRST_VIEW_WATCH = r"""
(function () {
  window.__firstView = null;
  function settled() {
    var r = window.ombrilaReport;
    if (!r) return false;
    for (var name in r.layers) {
      var layer = r.layers[name];
      if (r.map.hasLayer(layer) && layer.isLoading && layer.isLoading()) return false;
    }
    var tiles = document.querySelectorAll('.leaflet-tile');
    if (tiles.length === 0) return false;
    for (var i = 0; i < tiles.length; ++i) {
      var t = tiles[i];
      if (t.tagName === 'IMG' && !(t.complete && t.naturalWidth > 0)) return false;
    }
    return true;
  }
  function poll() {
    if (window.__firstView === null && settled()) { window.__firstView = performance.now(); return; }
    setTimeout(poll, 5);
  }
  poll();
})();
"""

# The checks of a report, after its first view: zoom to 75 px a cell in the
# middle and compare a cell on screen with its tile in the atlas.
REPORT_CHECK = r"""
(async function () {
  function sleep(ms) { return new Promise(function (ok) { setTimeout(ok, ms); }); }
  async function until(test, ms) {
    var end = performance.now() + ms;
    while (performance.now() < end) { if (test()) return true; await sleep(10); }
    return false;
  }
  var out = {};
  out.firstView = await until(function () { return window.__firstView !== null; }, 20000) ? window.__firstView : null;
  var r = window.ombrilaReport;
  if (!r) { out.problem = 'no map'; return JSON.stringify(out); }
  var m = r.mosaic;
  out.firstZoom = r.map.getZoom();
  out.firstTiles = document.querySelectorAll('img.leaflet-tile').length;
  out.firstCanvases = document.querySelectorAll('canvas.leaflet-tile').length;
  // The middle cell that holds a tile.
  var cols = m.cols, rows = m.rows, bytes = atob(m.cells), cell = -1;
  for (var d = 0; d < cols * rows && cell < 0; ++d) {
    var at = Math.floor(rows / 2) * cols + Math.floor(cols / 2) + d;
    if (at >= cols * rows) at -= cols * rows;
    if (bytes.charCodeAt(2 * at) | (bytes.charCodeAt(2 * at + 1) << 8)) cell = at;
  }
  var row = Math.floor(cell / cols), col = cell % cols;
  var slot = (bytes.charCodeAt(2 * cell) | (bytes.charCodeAt(2 * cell + 1) << 8)) - 1;
  r.map.setView([-(row + 0.5) * m.cell, (col + 0.5) * m.cell], 0, {animate: false});
  var layer = r.layers.cells;
  await until(function () { return !layer.isLoading(); }, 20000);
  await sleep(50);
  var deep = 0, key;
  for (key in layer._tiles) if (layer._tiles[key].coords.z === 0 && layer._tiles[key].loaded) ++deep;
  out.deepZoom = r.map.getZoom();
  out.deepTiles = deep;
  // The cell's pixels on its canvas tile against the atlas square of its slot.
  var size = m.tileSize, px = col * m.cell, py = row * m.cell;
  var tx = Math.floor(px / size), ty = Math.floor(py / size);
  var tile = null;
  for (key in layer._tiles) {
    var t = layer._tiles[key];
    if (t.coords.z === 0 && t.coords.x === tx && t.coords.y === ty) tile = t.el;
  }
  if (!tile) { out.problem = 'no tile at the cell'; return JSON.stringify(out); }
  var w = Math.min(m.cell, (tx + 1) * size - px), h = Math.min(m.cell, (ty + 1) * size - py);
  var shown = tile.getContext('2d').getImageData(px - tx * size, py - ty * size, w, h).data;
  var atlas = new Image();
  atlas.src = 'report/atlas.png';
  await atlas.decode();
  var c = document.createElement('canvas');
  c.width = m.cell; c.height = m.cell;
  var g = c.getContext('2d');
  g.drawImage(atlas, (slot % m.atlasColumns) * m.cell, Math.floor(slot / m.atlasColumns) * m.cell,
              m.cell, m.cell, 0, 0, m.cell, m.cell);
  var want = g.getImageData(0, 0, w, h).data;
  var differ = 0, ink = 0;
  for (var i = 0; i < want.length; i += 4) {
    if (Math.abs(want[i] - shown[i]) > 8) ++differ;
    if (shown[i] < 128) ++ink;
  }
  out.cellPixels = want.length / 4;
  out.cellDiffer = differ;
  out.cellInk = ink;
  return JSON.stringify(out);
})()
"""

# What every page must show: each image loaded (lazy ones not yet asked for
# aside), and the cards of an index.
IMAGES_CHECK = r"""
(function () {
  var broken = [], shown = 0;
  Array.prototype.forEach.call(document.images, function (img) {
    if (img.loading === 'lazy' && !img.complete) return;
    if (img.complete && img.naturalWidth > 0) ++shown; else broken.push(img.currentSrc || img.src);
  });
  return JSON.stringify({images: shown, broken: broken,
                         cards: document.querySelectorAll('.card').length});
})()
"""


class Browser:
    def __init__(self, chromium, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def fds():
            # Copies first: a pipe may already sit at 3 or 4, and dup2 onto
            # itself would keep its close-on-exec flag.
            reading, writing = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [chromium, '--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
             '--user-data-dir=' + profile, '--no-first-run', '--no-default-browser-check',
             '--disable-extensions', '--disable-background-networking', '--disable-sync',
             '--disable-component-update', '--allow-file-access-from-files',
             '--host-resolver-rules=MAP * ~NOTFOUND', '--window-size=1280,900', 'about:blank'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(profile, "..", os.path.basename(profile) + ".log"), "w") if os.environ.get("REPORT_BROWSER_LOG") else subprocess.DEVNULL,
            close_fds=False, preexec_fn=fds)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b''
        self.next_id = 0
        self.events = []

    def _read_message(self):
        while b'\0' not in self.buffer:
            chunk = os.read(self.from_child, 1 << 16)
            if not chunk:
                raise RuntimeError('the browser closed its pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        request = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            request['sessionId'] = session
        os.write(self.to_child, json.dumps(request).encode() + b'\0')
        while True:
            message = self._read_message()
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError(method + ': ' + json.dumps(message['error']))
                return message.get('result', {})
            self.events.append(message)

    def close(self):
        try:
            self.call('Browser.close')
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def main():
    chromium, page, kind = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    cards = int(sys.argv[sys.argv.index('--cards') + 1]) if '--cards' in sys.argv else None
    screenshot = sys.argv[sys.argv.index('--screenshot') + 1] if '--screenshot' in sys.argv else None
    problems = []
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            target = browser.call('Target.createTarget', {'url': 'about:blank'})['targetId']
            session = browser.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
            for domain in ('Runtime', 'Log', 'Network', 'Page'):
                browser.call(domain + '.enable', session=session)
            if kind == 'report':
                browser.call('Page.addScriptToEvaluateOnNewDocument', {'source': FIRST_VIEW_WATCH},
                             session=session)
            browser.call('Page.navigate', {'url': 'file://' + page}, session=session)
            figures = {}
            if kind == 'report':
                result = browser.call('Runtime.evaluate', {'expression': REPORT_CHECK, 'awaitPromise': True,
                                                           'returnByValue': True}, session=session)
                figures.update(json.loads(result['result']['value']))
            else:
                browser.call('Runtime.evaluate', {'expression': 'new Promise(function (ok) { if (document.readyState'
                                                  ' === "complete") ok(); else addEventListener("load", ok); })',
                                                  'awaitPromise': True}, session=session)
            result = browser.call('Runtime.evaluate', {'expression': IMAGES_CHECK, 'returnByValue': True},
                                  session=session)
            figures.update(json.loads(result['result']['value']))
            # Let late console messages and failures arrive.
            browser.call('Runtime.evaluate', {'expression': 'new Promise(function (ok) { setTimeout(ok, 100); })',
                                              'awaitPromise': True}, session=session)
            if screenshot:
                shot = browser.call('Page.captureScreenshot', {'format': 'png'}, session=session)
                with open(screenshot, 'wb') as out:
                    out.write(base64.b64decode(shot['data']))
        finally:
            browser.close()

    for event in browser.events:
        method, params = event.get('method'), event.get('params', {})
        if method == 'Runtime.consoleAPICalled' and params.get('type') in ('error', 'assert'):
            problems.append('console error: ' + json.dumps(params.get('args'))[:300])
        elif method == 'Runtime.exceptionThrown':
            problems.append('exception: ' + json.dumps(params.get('exceptionDetails'))[:300])
        elif method == 'Log.entryAdded' and params.get('entry', {}).get('level') == 'error':
            problems.append('console error: ' + params['entry'].get('text', '')[:300])
        elif method == 'Network.loadingFailed':
            problems.append('failed to load: ' + params.get('errorText', ''))
        elif method == 'Network.requestWillBeSent':
            url = params.get('request', {}).get('url', '')
            if not (url.startswith('file://') or url.startswith('data:') or url == 'about:blank'):
                problems.append('reached for the network: ' + url)
    if figures.get('broken'):
        problems.append('broken images: ' + ', '.join(figures['broken'][:5]))
    if figures.get('images', 0) == 0:
        problems.append('no image shown')
    if kind == 'report':
        if figures.get('problem'):
            problems.append(figures['problem'])
        if figures.get('firstView') is None:
            problems.append('the first view of the mosaic was never complete')
        if figures.get('firstTiles', 0) + figures.get('firstCanvases', 0) == 0:
            problems.append('the first view shows no tile')
        if figures.get('deepZoom') != 0 or figures.get('deepTiles', 0) == 0:
            problems.append('zooming in to 75 px a cell drew no tile')
        if figures.get('cellPixels', 0) == 0 or figures.get('cellDiffer', 1) > 0:
            problems.append('a cell at 75 px differs from its tile in %s of %s pixels'
                            % (figures.get('cellDiffer'), figures.get('cellPixels')))
        if figures.get('cellInk', 0) == 0:
            problems.append('the cell at 75 px shows no ink')
    if cards is not None and figures.get('cards') != cards:
        problems.append('%s cards, not %s' % (figures.get('cards'), cards))
    if kind == 'report':
        print('%s: first view drawn in %s ms at zoom %s (%s PNG tiles, %s canvas tiles); at zoom %s '
              '(75 px a cell) %s tiles; %s images loaded' % (
                  page, None if figures.get('firstView') is None else round(figures['firstView']),
                  figures.get('firstZoom'), figures.get('firstTiles'), figures.get('firstCanvases'),
                  figures.get('deepZoom'), figures.get('deepTiles'), figures.get('images')))
    else:
        print('%s: %s images loaded, %s cards' % (page, figures.get('images'), figures.get('cards')))
    for problem in problems:
        print('  ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
