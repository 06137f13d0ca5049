// A minimal browser stand-in for running the interface scripts in Node: canvases whose 2D
// contexts record every drawing call, images that load when the test says so, and an
// animation-frame clock that the test drives refresh by refresh.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { WEB_DIR } from './paths.mjs';

class FakeImageData {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.data = new Uint8ClampedArray(4 * width * height);
  }
}

class FakeContext {
  constructor(canvas) {
    this.canvas = canvas;
    this.ops = [];
    this.reset();
  }

  // What resizing a real canvas does to its context.
  reset() {
    this.transform = [1, 0, 0, 1, 0, 0];
    this.fillStyle = '#000000';
    this.globalAlpha = 1;
    this.globalCompositeOperation = 'source-over';
    this.imageSmoothingEnabled = true;
  }

  state() {
    return {
      alpha: this.globalAlpha,
      comp: this.globalCompositeOperation,
      smooth: this.imageSmoothingEnabled,
      transform: this.transform.slice()
    };
  }

  setTransform(a, b, c, d, e, f) { this.transform = [a, b, c, d, e, f]; }
  clearRect(x, y, w, h) { this.ops.push({ op: 'clearRect', x, y, w, h, ...this.state() }); }
  fillRect(x, y, w, h) { this.ops.push({ op: 'fillRect', x, y, w, h, style: this.fillStyle, ...this.state() }); }
  drawImage(img, ...args) { this.ops.push({ op: 'drawImage', img, args, ...this.state() }); }
  createImageData(w, h) { return new FakeImageData(w, h); }
  putImageData(img, x, y) {
    this.canvas.image = img;
    this.ops.push({ op: 'putImageData', x, y, ...this.state() });
  }
}

class FakeCanvas {
  constructor(env, width = 300, height = 150) {
    this.env = env;
    this.id = env.canvases.length;
    this._width = width;
    this._height = height;
    this.context = new FakeContext(this);
    this.image = null;  // last putImageData
    env.canvases.push(this);
  }
  get width() { return this._width; }
  set width(v) { this._width = v; this.context.reset(); }
  get height() { return this._height; }
  set height(v) { this._height = v; this.context.reset(); }
  getContext(kind) { return kind === '2d' ? this.context : null; }
  // The colour of one pixel of the last putImageData, as [r, g, b, a].
  pixel(x, y) {
    const o = 4 * (y * this.image.width + x);
    return Array.from(this.image.data.subarray(o, o + 4));
  }
  label() { return `canvas#${this.id}(${this._width}x${this._height})`; }
}

class FakeImage {
  constructor(env) {
    this.env = env;
    this.onload = null;
    this._src = '';
    this.width = 0;
    this.height = 0;
  }
  get src() { return this._src; }
  set src(v) { this._src = v; this.env.images.push(this); }
  label() { return `img(${this._src})`; }
}

export const BG_DATA_FILE = path.join(WEB_DIR, 'bganim-data.js');

export class FakeBrowser {
  // options: devicePixelRatio (1), now (start time in ms). BG_DATA comes from
  // web/bganim-data.js.
  constructor(options = {}) {
    this.canvases = [];
    this.images = [];
    this.now = options.now ?? 1000;
    this.frameCallbacks = new Map();
    this.nextFrameId = 1;
    this.listeners = {};
    this.requests = 0;

    const env = this;
    const document = {
      hidden: false,
      createElement(tag) {
        if (tag !== 'canvas') throw new Error(`unexpected element ${tag}`);
        return new FakeCanvas(env);
      },
      addEventListener(type, fn) { (env.listeners[type] ||= []).push(fn); }
    };
    this.document = document;
    const global = {
      document,
      devicePixelRatio: options.devicePixelRatio ?? 1,
      performance: { now: () => env.now },
      requestAnimationFrame(cb) {
        env.requests += 1;
        const id = env.nextFrameId++;
        env.frameCallbacks.set(id, cb);
        return id;
      },
      cancelAnimationFrame(id) { env.frameCallbacks.delete(id); },
      Image: function Image() { return new FakeImage(env); },
      console
    };
    global.window = global;
    this.global = global;
    this.context = vm.createContext(global);
    this.run(BG_DATA_FILE);
  }

  run(file) {
    vm.runInContext(fs.readFileSync(file, 'utf8'), this.context, { filename: file });
  }

  // Loads one of the page's scripts from web/ and returns the global it defines.
  load(name, globalName) {
    this.run(path.join(WEB_DIR, name));
    return vm.runInContext(globalName, this.context);
  }

  get bgData() { return vm.runInContext('BG_DATA', this.context); }

  canvas(width, height) { return new FakeCanvas(this, width, height); }

  // Fires the load event of every image requested so far (optionally only matching ones).
  finishImageLoads(filter = () => true) {
    for (const img of this.images) {
      if (!filter(img.src) || img.loaded) continue;
      img.loaded = true;
      if (img.onload) img.onload();
    }
  }

  // One display refresh at time `at` (ms): runs the pending animation-frame callbacks.
  refresh(at) {
    this.now = at;
    const pending = [...this.frameCallbacks.values()];
    this.frameCallbacks.clear();
    for (const cb of pending) cb(at);
  }

  pendingFrames() { return this.frameCallbacks.size; }

  setHidden(hidden) {
    this.document.hidden = hidden;
    for (const fn of this.listeners.visibilitychange || []) fn();
  }

  // Returns and forgets the calls recorded on a canvas.
  takeOps(canvas) {
    const ops = canvas.context.ops;
    canvas.context.ops = [];
    return ops;
  }

  clearAllOps() {
    for (const c of this.canvases) c.context.ops = [];
  }
}

// The calls of a frame as text, with images named by their creation order, so that frames
// of two separate browsers can be compared.
export function signature(ops) {
  return JSON.stringify(ops.map((o) => ({ ...o, img: o.img ? o.img.label() : undefined })));
}
