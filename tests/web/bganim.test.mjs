// The background animation's computations, run in Node against a recording canvas.
import test from 'node:test';
import assert from 'node:assert/strict';
import { signature } from './support/fake_dom.mjs';
import { START, FRAME_MS, startBg, takeFrame, classify } from './support/bg_harness.mjs';

// Index of the star that owns each pixel position.
function starIndex(stars) {
  const owner = new Map();
  stars.forEach((star, i) => star.forEach((p) => owner.set(`${p[0]},${p[1]}`, i)));
  return owner;
}

function rgbOf(style) {
  return style.match(/^rgb\((\d+),(\d+),(\d+)\)$/).slice(1).map(Number);
}

// Draws frames every `stepMs` of the stand-in's time for `seconds` of animation clock and
// passes each drawn frame, sorted into effects, to `visit`.
function sweep(env, canvas, seconds, visit, stepMs = 100) {
  takeFrame(env, canvas);
  let now = env.now;
  for (let i = 0; i < (seconds * 1000) / stepMs; i++) {
    now += stepMs;
    env.refresh(now);
    const frame = takeFrame(env, canvas);
    if (frame) visit(classify(frame), frame);
  }
}

test('stars that twinkle, painted between the sky and the star', async (t) => {
  const cases = [
    { scene: 'login', total: 128, twinkling: 55 },
    { scene: 'menu', total: 220, twinkling: 103 }
  ];
  for (const c of cases) {
    await t.test(`${c.twinkling} of the ${c.total} ${c.scene} stars`, () => {
      const { env, Bg, canvas, data } = startBg();
      Bg.scene(c.scene);
      const stars = data[c.scene].stars;
      assert.equal(stars.length, c.total);
      const owner = starIndex(stars);
      const painted = new Set();
      sweep(env, canvas, 25, ({ stars: paints }) => {
        const perStar = new Map();
        for (const o of paints) {
          assert.equal(o.w, 1);
          assert.equal(o.h, 1);
          const key = `${o.x},${o.y}`;
          assert.ok(owner.has(key), `paint at ${key} is no star pixel`);
          const i = owner.get(key);
          perStar.set(i, (perStar.get(i) || 0) + 1);
          const px = stars[i].find((p) => p[0] === o.x && p[1] === o.y);
          rgbOf(o.style).forEach((v, ch) => {
            const lo = Math.min(px[2 + ch], px[5 + ch]);
            const hi = Math.max(px[2 + ch], px[5 + ch]);
            assert.ok(v >= lo && v <= hi, `channel ${ch} ${v} outside ${lo}..${hi}`);
          });
        }
        // a star is repainted whole or not at all
        for (const [i, count] of perStar) {
          assert.equal(count, stars[i].length);
          painted.add(i);
        }
      });
      assert.equal(painted.size, c.twinkling);
    });
  }
});

test('the first frame already shows a column of smoke', () => {
  const { env, canvas, data } = startBg();
  // The calls recorded so far are those of the frame that start draws.
  const first = classify(takeFrame(env, canvas));
  const chimney = data.login.chimney;
  const puffs = first.smoke.map((o) => {
    const r = (o.img.width - 1) / 2;
    return { r, x: o.args[0] + r, y: o.args[1] + r, alpha: o.alpha };
  });
  assert.ok(puffs.length <= 35, `${puffs.length} puffs`);
  assert.ok(puffs.length >= 30, `only ${puffs.length} puffs`);
  for (const p of puffs) {
    assert.ok(p.y >= 4 && p.y <= chimney.y, `puff at row ${p.y}`);
    assert.ok(p.x <= chimney.x + 3, `puff right of the chimney at ${p.x}`);
    assert.ok(p.r >= 3 && p.r <= 16);
    assert.ok(p.alpha >= 0 && p.alpha <= 0.25);
  }
  const rows = puffs.map((p) => p.y);
  assert.ok(Math.max(...rows) > chimney.y - 12, 'the smoke starts at the chimney');
  assert.ok(Math.min(...rows) < 30, 'the smoke reaches the top of the sky');
  // sparks are there from the first frame too
  assert.ok(first.sparks.length > 0);
});

test('each scene draws its own effects', async (t) => {
  const none = { stars: false, smoke: false, sparks: false, aurora: false, meteors: false, clouds: false, birds: false };
  const cases = [
    { name: 'sign-in', scene: 'login', day: false, want: { ...none, stars: true, smoke: true, sparks: true } },
    { name: 'sign-in with the day flag on', scene: 'login', day: true, want: { ...none, stars: true, smoke: true, sparks: true } },
    { name: 'night menu', scene: 'menu', day: false, want: { ...none, stars: true, aurora: true, meteors: true } },
    { name: 'day menu', scene: 'menu', day: true, want: { ...none, clouds: true, birds: true } }
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { env, Bg, canvas } = startBg();
      Bg.scene(c.scene);
      Bg.day(c.day);
      const seen = { ...none };
      sweep(env, canvas, 45, (fx) => {
        for (const k of Object.keys(none)) if (fx[k].length > 0) seen[k] = true;
        assert.equal(fx.shade.length, 1, 'effects are dimmed under the column every frame');
      });
      assert.deepEqual(seen, c.want);
    });
  }
});

test('a switch of scene or of day redraws at once, also while stopped', async (t) => {
  const cases = [
    { name: 'to the day menu', setup: (Bg) => Bg.scene('menu'), act: (Bg) => Bg.day(true), stars: false, day: true, aurora: false },
    { name: 'back to the night menu', setup: (Bg) => { Bg.scene('menu'); Bg.day(true); }, act: (Bg) => Bg.day(false), stars: true, day: false, aurora: true },
    { name: 'to the menu by day', setup: (Bg) => Bg.day(true), act: (Bg) => Bg.scene('menu'), stars: false, day: true, aurora: false },
    { name: 'to the sign-in scene by day', setup: (Bg) => { Bg.day(true); Bg.scene('menu'); }, act: (Bg) => Bg.scene('login'), stars: true, day: false, aurora: false }
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { env, Bg, canvas } = startBg();
      c.setup(Bg);
      Bg.pause(true);
      env.clearAllOps();
      c.act(Bg);
      const frame = takeFrame(env, canvas);
      assert.ok(frame, 'no frame drawn');
      const fx = classify(frame);
      // Twinkling stars are painted only at some moments; the bird flock is on screen at 20 s.
      if (!c.stars) assert.equal(fx.stars.length, 0);
      assert.equal(fx.clouds.length > 0, c.day);
      assert.equal(fx.birds.length > 0, c.day);
      assert.equal(fx.aurora.length > 0, c.aurora);
      assert.equal(fx.smoke.length > 0, !c.day && !c.aurora);
      assert.equal(env.pendingFrames(), 0, 'the loop stays stopped');
    });
  }
});

test('frames are drawn at 15 per second whatever the display refresh', async (t) => {
  for (const hz of [30, 60, 120, 144]) {
    await t.test(`${hz} Hz`, () => {
      const { env, canvas } = startBg();
      takeFrame(env, canvas);
      const drawnAt = [];
      for (let k = 1; k <= hz; k++) {
        env.refresh(START + (k * 1000) / hz);
        if (takeFrame(env, canvas)) drawnAt.push(k);
        assert.equal(env.pendingFrames(), 1, 'each refresh asks for the next one');
      }
      const every = Math.ceil((FRAME_MS - 2) / (1000 / hz));
      assert.equal(drawnAt.length, Math.floor(hz / every));
      drawnAt.forEach((k, i) => assert.equal(k, (i + 1) * every));
    });
  }
});

// The frame drawn by a browser that started at START and whose next refresh came `ms` later:
// the frame at clock 20 s + ms.
function referenceFrame(ms) {
  const { env, canvas } = startBg();
  takeFrame(env, canvas);
  env.refresh(START + ms);
  const frame = takeFrame(env, canvas);
  assert.ok(frame);
  return signature([...frame.visible, ...frame.effects]);
}

test('the clock never jumps more than 250 ms', async (t) => {
  const MINUTE = 60000;
  const cases = [
    { name: 'a stall of a minute while running', stop: null, gap: MINUTE, advance: 250 },
    { name: 'a stall of 200 ms', stop: null, gap: 200, advance: 200 },
    { name: 'a pause of a minute', stop: (Bg, env, on) => Bg.pause(on), gap: MINUTE, advance: 70 },
    { name: 'a minute minimised', stop: (Bg, env, on) => Bg.sleep(on), gap: MINUTE, advance: 70 },
    { name: 'a minute hidden', stop: (Bg, env, on) => env.setHidden(on), gap: MINUTE, advance: 70 }
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { env, Bg, canvas } = startBg();
      takeFrame(env, canvas);
      let now = START;
      if (c.stop) {
        now += 10;
        env.now = now;
        c.stop(Bg, env, true);
        assert.equal(env.pendingFrames(), 0, 'stopped: no frame requested');
        now += c.gap;
        env.refresh(now);
        env.now = now;
        c.stop(Bg, env, false);
        assert.equal(env.pendingFrames(), 1);
        now += c.advance;
      } else {
        now += c.gap;
      }
      env.refresh(now);
      const frame = takeFrame(env, canvas);
      assert.ok(frame, 'no frame drawn');
      assert.equal(signature([...frame.visible, ...frame.effects]), referenceFrame(c.advance));
    });
  }
});

test('the loop runs only while nothing stops it', async (t) => {
  const stops = {
    pause: (Bg, env, on) => Bg.pause(on),
    sleep: (Bg, env, on) => Bg.sleep(on),
    hidden: (Bg, env, on) => env.setHidden(on)
  };
  await t.test('every stop must end before it runs again', () => {
    const { env, Bg } = startBg();
    for (const name of Object.keys(stops)) stops[name](Bg, env, true);
    for (const name of Object.keys(stops)) {
      assert.equal(env.pendingFrames(), 0, `running before ${name} ended`);
      stops[name](Bg, env, false);
    }
    assert.equal(env.pendingFrames(), 1);
  });
  await t.test('a repeated resume keeps a single loop', () => {
    const { env, Bg } = startBg();
    Bg.pause(false);
    Bg.sleep(false);
    env.setHidden(false);
    assert.equal(env.pendingFrames(), 1);
    env.refresh(START + 100);
    assert.equal(env.pendingFrames(), 1);
  });
  await t.test('started while hidden, it draws one frame and waits to be shown', () => {
    const { env, canvas } = startBg({ hidden: true });
    assert.ok(takeFrame(env, canvas));
    assert.equal(env.pendingFrames(), 0);
    env.now = START + 5000;
    env.setHidden(false);
    assert.equal(env.pendingFrames(), 1);
  });
  await t.test('paused before start, it draws one frame and waits for the resume', () => {
    const { env, Bg, canvas } = startBg({ before: (Bg) => Bg.pause(true) });
    assert.ok(takeFrame(env, canvas));
    assert.equal(env.pendingFrames(), 0);
    Bg.pause(false);
    assert.equal(env.pendingFrames(), 1);
  });
});

test('effects whose image has not loaded yet are skipped', () => {
  const { env, Bg, canvas } = startBg({ imagesLoaded: false });
  Bg.scene('menu');
  let fx = classify(takeFrame(env, canvas));
  assert.equal(fx.aurora.length, 0);
  env.finishImageLoads((src) => src.endsWith('anim_aurora.png'));
  env.refresh(START + 100);
  fx = classify(takeFrame(env, canvas));
  assert.equal(fx.aurora.length, 280, 'one strip per column pair');
  Bg.day(true);
  fx = classify(takeFrame(env, canvas));
  assert.equal(fx.clouds.length, 0);
  assert.ok(fx.birds.length > 0);
});

test('the canvas follows the device-pixel ratio, scaled to picture pixels', async (t) => {
  const cases = [
    { ratio: 1, n: 2 },
    { ratio: 1.5, n: 3 },
    { ratio: 1.25, n: 3 },
    { ratio: 2, n: 4 },
    { ratio: 0.2, n: 1 }
  ];
  for (const c of cases) {
    await t.test(`ratio ${c.ratio}`, () => {
      const { env, canvas } = startBg({ devicePixelRatio: c.ratio });
      const frame = takeFrame(env, canvas);
      for (const cv of [canvas, frame.effectsCanvas]) {
        assert.deepEqual([cv.width, cv.height], [560 * c.n, 355 * c.n]);
        assert.deepEqual(cv.context.transform, [c.n, 0, 0, c.n, 0, 0]);
        assert.equal(cv.context.imageSmoothingEnabled, false);
      }
      // Moving things sit on physical pixels; the stars stay on the picture grid.
      const fx = classify(frame);
      for (const o of [...fx.sparks, ...fx.smoke]) {
        const [x, y] = o.op === 'fillRect' ? [o.x, o.y] : o.args;
        assert.ok(Number.isInteger(Math.round(x * c.n * 1e6) / 1e6), `x ${x} off the physical grid`);
        assert.ok(Number.isInteger(Math.round(y * c.n * 1e6) / 1e6), `y ${y} off the physical grid`);
      }
      for (const o of fx.stars) assert.ok(Number.isInteger(o.x) && Number.isInteger(o.y));
    });
  }
  await t.test('a move to a monitor of another scale resizes both canvases at the next frame', () => {
    const { env, canvas } = startBg({ devicePixelRatio: 1 });
    const { effectsCanvas } = takeFrame(env, canvas);
    env.global.devicePixelRatio = 1.5;
    env.refresh(START + 100);
    takeFrame(env, canvas);
    for (const cv of [canvas, effectsCanvas]) {
      assert.deepEqual([cv.width, cv.height], [1680, 1065]);
      assert.deepEqual(cv.context.transform, [3, 0, 0, 3, 0, 0]);
      assert.equal(cv.context.imageSmoothingEnabled, false);
    }
  });
});

test('effects are dimmed under the interface column', async (t) => {
  // [column, alpha of the night mask, alpha of the day mask]
  const columns = [
    [0, 0, 0], [114, 0, 0], [132, 57, 36], [149, 112, 69], [150, 115, 71], [280, 115, 71],
    [410, 115, 71], [428, 57, 36], [446, 0, 0], [559, 0, 0]
  ];
  for (const day of [false, true]) {
    await t.test(day ? 'day menu' : 'night menu', () => {
      const { env, Bg, canvas } = startBg();
      Bg.scene('menu');
      Bg.day(day);
      env.clearAllOps();
      env.refresh(START + 100);
      const { shade } = classify(takeFrame(env, canvas));
      assert.equal(shade.length, 1);
      const [erase] = shade;
      assert.deepEqual(erase.args, [0, 0, 560, 355], 'the mask is stretched over the picture');
      assert.equal(erase.smooth, false);
      const mask = erase.img;
      assert.deepEqual([mask.width, mask.height], [560, 1]);
      for (const [x, night, dayAlpha] of columns) {
        assert.deepEqual(mask.pixel(x, 0), [0, 0, 0, day ? dayAlpha : night], `column ${x}`);
      }
    });
  }
});
