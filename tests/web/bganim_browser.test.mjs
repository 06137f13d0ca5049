// The background animation on a real canvas in headless Chromium, its clock driven by the test.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, waitForFiles, canvasPixels, canvasDigest } from './support/browser.mjs';

const LAYERS = ['img/anim_aurora.png', 'img/anim_clouds.png'];
const CLOUD_COLOURS = [[250, 252, 255], [214, 228, 240]];
const BIRD = [40, 52, 64];

let session;
const pages = [];

test.before(async () => {
  session = await openBrowser();
});

test.after(async () => {
  // The browser is closed whatever failed before, or it would keep the test process alive.
  try {
    for (const page of pages) assert.deepEqual(page.problems, [], 'script errors or policy violations');
  } finally {
    await session?.close();
  }
});

// A page with Bg started on #bg-anim and its two layers loaded; its clock stands still until
// the test moves it.
async function startedPage(deviceScaleFactor = 1) {
  const page = await session.newPage({ deviceScaleFactor, clockAt: 50000 });
  pages.push(page);
  await page.evaluate(() => Bg.start(document.getElementById('bg-anim')));
  await waitForFiles(page, LAYERS);
  return page;
}

function canvasSize(page) {
  return page.evaluate(() => {
    const c = document.getElementById('bg-anim');
    return [c.width, c.height];
  });
}

// Every pixel that is not transparent, as { x, y, rgba } in canvas pixels.
async function paintedPixels(page) {
  const [w] = await canvasSize(page);
  const px = await canvasPixels(page, 'bg-anim');
  const out = [];
  for (let i = 0; i < px.length; i += 4) {
    if (px[i + 3] === 0) continue;
    out.push({ x: (i / 4) % w, y: Math.floor(i / 4 / w), rgba: [...px.subarray(i, i + 4)] });
  }
  return out;
}

const near = (rgb, want, tol) => want.every((v, i) => Math.abs(rgb[i] - v) <= tol);

test('the canvas has one pixel per physical pixel', async (t) => {
  const cases = [
    { ratio: 1, size: [1120, 710] },
    { ratio: 1.5, size: [1680, 1065] },
    { ratio: 2, size: [2240, 1420] }
  ];
  for (const c of cases) {
    await t.test(`device-pixel ratio ${c.ratio}`, async () => {
      const page = await startedPage(c.ratio);
      assert.deepEqual(await canvasSize(page), c.size);
    });
  }
  await t.test('moved to a monitor of another scale', async () => {
    const page = await startedPage(1);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setDeviceMetricsOverride', {
      width: 1280, height: 800, deviceScaleFactor: 1.5, mobile: false
    });
    assert.equal(await page.evaluate(() => devicePixelRatio), 1.5);
    await page.clock.runFor(200);
    assert.deepEqual(await canvasSize(page), [1680, 1065]);
  });
});

test('the day menu shows clouds and birds and no stars', async () => {
  const page = await startedPage(1);
  await page.evaluate(() => { Bg.scene('menu'); Bg.day(true); });
  // drawn at once, without a frame of the loop
  const day = await paintedPixels(page);
  const clouds = day.filter((p) => CLOUD_COLOURS.some((c) => near(p.rgba, c, 2)));
  const birds = day.filter((p) => near(p.rgba, BIRD, 2));
  assert.ok(clouds.length > 1000, `${clouds.length} cloud pixels`);
  assert.ok(birds.length > 0, 'no bird');
  const other = day.filter((p) => !clouds.includes(p) && !birds.includes(p));
  assert.deepEqual(other.slice(0, 5), [], `${other.length} pixels of neither clouds nor birds`);
  // the clouds keep to their rows and every cloud pixel is opaque outside the column
  for (const p of clouds) assert.ok(p.y >= 2 * 19 && p.y < 2 * 108, `cloud at row ${p.y / 2}`);
  assert.ok(clouds.some((p) => p.x < 2 * 100 && p.rgba[3] === 255));
});

test('the night menu shows its stars and the aurora', async () => {
  const page = await startedPage(1);
  await page.evaluate(() => { Bg.scene('menu'); Bg.day(true); Bg.day(false); });
  const stars = await page.evaluate(() => BG_DATA.menu.stars.flat());
  const night = await paintedPixels(page);
  const byPlace = new Map(night.map((p) => [`${p.x},${p.y}`, p]));
  // A twinkling star is painted over its whole 2 x 2 block in a colour between sky and star.
  let starPixels = 0;
  for (const s of stars) {
    const p = byPlace.get(`${2 * s[0]},${2 * s[1]}`);
    if (!p || p.rgba[3] !== 255) continue;
    const between = [0, 1, 2].every((ch) =>
      p.rgba[ch] >= Math.min(s[2 + ch], s[5 + ch]) && p.rgba[ch] <= Math.max(s[2 + ch], s[5 + ch]));
    if (between) starPixels += 1;
  }
  assert.ok(starPixels > 20, `${starPixels} star pixels`);
  // the aurora is translucent, in its rows (8 to 112, moved by up to 2)
  const aurora = night.filter((p) => p.rgba[3] < 255);
  assert.ok(aurora.every((p) => p.y >= 2 * 5 && p.y < 2 * 116), 'aurora outside its rows');
  assert.ok(aurora.length > 10000, `${aurora.length} aurora pixels`);
  assert.ok(!night.some((p) => near(p.rgba, BIRD, 2)), 'a bird at night');
});

test('the animation moves on with the clock and holds still while stopped', async (t) => {
  const stops = {
    'a running game': (on) => `Bg.pause(${on})`,
    'a minimised window': (on) => `Bg.sleep(${on})`
  };
  for (const [name, call] of Object.entries(stops)) {
    await t.test(name, async () => {
      const page = await startedPage(1);
      const before = await canvasDigest(page, 'bg-anim');
      await page.clock.runFor(300);
      const moved = await canvasDigest(page, 'bg-anim');
      assert.notEqual(moved, before, 'the smoke and sparks move');
      await page.evaluate(call(true));
      const held = await canvasDigest(page, 'bg-anim');
      await page.clock.runFor(5000);
      assert.equal(await canvasDigest(page, 'bg-anim'), held);
      await page.evaluate(call(false));
      await page.clock.runFor(300);
      assert.notEqual(await canvasDigest(page, 'bg-anim'), held);
    });
  }
});
