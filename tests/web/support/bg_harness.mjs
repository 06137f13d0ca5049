// Runs web/bganim.js in the Node stand-in and sorts what one frame draws into its effects.
import { FakeBrowser } from './fake_dom.mjs';

export const START = 1000;  // ms: the stand-in's time when Bg.start runs
export const FRAME_MS = 1000 / 15;

export function startBg({ devicePixelRatio = 1, imagesLoaded = true, hidden = false, before } = {}) {
  const env = new FakeBrowser({ devicePixelRatio, now: START });
  const Bg = env.load('bganim.js', 'Bg');
  const canvas = env.canvas(560, 355);
  if (hidden) env.document.hidden = true;
  if (before) before(Bg, env);
  Bg.start(canvas);
  if (imagesLoaded) env.finishImageLoads();
  return { env, Bg, canvas, data: env.bgData };
}

const SPARK_STYLES = new Set(['rgb(255,246,210)', 'rgb(255,214,120)', 'rgb(255,160,70)', 'rgb(200,90,40)']);
const METEOR_STYLES = new Set(['rgb(170,220,255)', 'rgb(255,255,240)']);
const BIRD_STYLE = 'rgb(40,52,64)';

// The calls of the frame drawn since the last take, or null when none was drawn:
// { visible, effects, effectsCanvas }.
export function takeFrame(env, canvas) {
  const visible = env.takeOps(canvas);
  const composite = visible.filter((o) => o.op === 'drawImage' && o.img.label().startsWith('canvas#'));
  if (composite.length === 0) return null;
  const effectsCanvas = composite[composite.length - 1].img;
  return { visible, effects: env.takeOps(effectsCanvas), effectsCanvas };
}

function isPuff(o) {
  if (o.op !== 'drawImage' || !o.img.label().startsWith('canvas#') || o.comp !== 'source-over') return false;
  const w = o.img.width;
  return w === o.img.height && w % 2 === 1 && w <= 33;
}

// Sorts a frame's calls into the effects they belong to.
export function classify(frame) {
  const before = frame.visible.slice(0, frame.visible.findIndex((o) => o.op === 'drawImage'));
  const stars = before.filter((o) => o.op === 'fillRect');
  const fx = frame.effects;
  const src = (o) => (o.op === 'drawImage' && o.img.src) || '';
  return {
    stars,
    smoke: fx.filter(isPuff),
    sparks: fx.filter((o) => o.op === 'fillRect' && SPARK_STYLES.has(o.style)),
    aurora: fx.filter((o) => src(o).endsWith('img/anim_aurora.png')),
    meteors: fx.filter((o) => o.op === 'fillRect' && METEOR_STYLES.has(o.style)),
    clouds: fx.filter((o) => src(o).endsWith('img/anim_clouds.png')),
    birds: fx.filter((o) => o.op === 'fillRect' && o.style === BIRD_STYLE),
    shade: fx.filter((o) => o.comp === 'destination-out')
  };
}
