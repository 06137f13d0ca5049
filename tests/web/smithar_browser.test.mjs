// The smithy animation on a real canvas in headless Chromium, its clock driven by the test.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { openBrowser, waitForFiles, canvasPixels, canvasDigest } from './support/browser.mjs';

const AX = 80;
const AY = 116;
const GX = AX - 3;
const GY = AY - 3;
const REFRESH_MS = 16;   // the refresh period of the test clock
const GOLD = [[215, 199, 141], [240, 228, 180], [150, 120, 60]];

const key = (px) => crypto.createHash('sha256').update(Buffer.from(px)).digest('hex');
const at = (px, x, y) => [...px.subarray(4 * (y * 160 + x), 4 * (y * 160 + x) + 4)];

// Rows and columns covered by the hammer's head (its three golds).
function headBox(px) {
  const box = { top: 160, bottom: -1, left: 160, right: -1 };
  for (let y = 0; y < 160; y++) {
    for (let x = 0; x < 160; x++) {
      const [r, g, b, a] = at(px, x, y);
      if (a !== 255 || !GOLD.some((c) => c[0] === r && c[1] === g && c[2] === b)) continue;
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
    }
  }
  return box;
}

let session;
let page;
// frames[k]: the canvas showing frame k of the loop, k = 0..28 (28 is frame 0 again).
let frames;
// refreshes between two drawn frames
let gaps;

test.before(async () => {
  session = await openBrowser();
  page = await session.newPage({ clockAt: 16000 });
  await page.evaluate(() => Smithar.start(document.getElementById('smithar')));
  await waitForFiles(page, ['img/fire_glow.png', 'img/spark.png']);
  await page.evaluate(() => { Smithar.stop(); Smithar.start(document.getElementById('smithar')); });
  frames = [await canvasPixels(page, 'smithar')];
  gaps = [];
  let last = await canvasDigest(page, 'smithar');
  let since = 0;
  for (let i = 0; i < 1000 && frames.length < 29; i++) {
    await page.clock.runFor(REFRESH_MS);
    since += 1;
    const k = await canvasDigest(page, 'smithar');
    if (k === last) continue;
    frames.push(await canvasPixels(page, 'smithar'));
    gaps.push(since);
    since = 0;
    last = k;
  }
});

test.after(async () => {
  // The browser is closed whatever failed before, or it would keep the test process alive.
  try {
    assert.deepEqual(page?.problems, []);
  } finally {
    await session?.close();
  }
});

test('a new frame at the first refresh at least 70 ms after the last', () => {
  assert.equal(frames.length, 29);
  // At 62.5 Hz, 4 refreshes are 64 ms and 5 are 80 ms. The loop starts between two refreshes,
  // so the first frame after the start may come one refresh later.
  assert.ok(gaps[0] === 5 || gaps[0] === 6, `first gap ${gaps[0]}`);
  assert.deepEqual(new Set(gaps.slice(1)), new Set([5]));
});

test('the loop is seamless: frame 28 is frame 0', () => {
  assert.equal(key(frames[28]), key(frames[0]));
  assert.equal(new Set(frames.slice(0, 28).map(key)).size, 28);
});

test('frame 0: the hammer is down on the work-piece at full heat', () => {
  const px = frames[0];
  const head = headBox(px);
  // the head rests on the work-piece's top row with only the outline between
  assert.equal(head.bottom, AY - 4 - 2);
  assert.ok(head.left >= AX - 16 && head.right <= AX + 10, `head over columns ${head.left}..${head.right}`);
  assert.ok(head.top >= AY - 30);
  // full heat: the work-piece's core is white-hot, its edge spark-yellow
  assert.deepEqual(at(px, AX + 5, AY - 2), [255, 246, 210, 255]);
  assert.deepEqual(at(px, AX - 16, AY - 4), [255, 214, 120, 255]);
});

test('frames 20 to 23: the hammer is at the top', async (t) => {
  const down = headBox(frames[0]);
  for (const f of [20, 21, 22, 23]) {
    await t.test(`frame ${f}`, () => {
      const head = headBox(frames[f]);
      assert.ok(head.bottom < 60, `head down to row ${head.bottom}`);
      assert.ok(head.top >= 10, `head up to row ${head.top}`);
      assert.ok(down.top - head.top >= 55, 'raised by more than 55 pixels');
      // tilted back: it leans to the right of where it strikes
      assert.ok(head.right > down.right);
    });
  }
  await t.test('and lower on the way up and down', () => {
    assert.ok(headBox(frames[16]).top > headBox(frames[20]).top);
    assert.ok(headBox(frames[24]).top > headBox(frames[23]).top);
  });
});

test('the flash of the strike shows in frames 1 and 2 only', () => {
  // spark.png's opaque centre at (gx - 20 + 4, gy - 13 + 4)
  const cx = GX - 16;
  const cy = GY - 9;
  frames.slice(0, 28).forEach((px, f) => {
    const lit = key(at(px, cx, cy)) === key([255, 246, 210, 255]);
    assert.equal(lit, f === 1 || f === 2, `frame ${f}`);
  });
});

test('the glow follows the heat', () => {
  // the glow's centre, away from the figure
  const alpha = (f) => at(frames[f], GX - 50, GY - 10)[3];
  assert.ok(alpha(0) > alpha(10), `${alpha(0)} <= ${alpha(10)}`);
  assert.ok(alpha(10) > 0);
});

test('stop keeps the last frame; start restarts at frame 0', async () => {
  await page.clock.runFor(REFRESH_MS * 17);
  await page.evaluate(() => Smithar.stop());
  const stopped = await canvasPixels(page, 'smithar');
  assert.notEqual(key(stopped), key(frames[0]));
  await page.clock.runFor(2000);
  assert.equal(key(await canvasPixels(page, 'smithar')), key(stopped));
  await page.evaluate(() => Smithar.start(document.getElementById('smithar')));
  assert.equal(key(await canvasPixels(page, 'smithar')), key(frames[0]));
  // a start while it runs changes nothing
  await page.clock.runFor(REFRESH_MS * 5);
  const running = await canvasPixels(page, 'smithar');
  await page.evaluate(() => Smithar.start(document.getElementById('smithar')));
  assert.equal(key(await canvasPixels(page, 'smithar')), key(running));
  await page.evaluate(() => Smithar.stop());
});
