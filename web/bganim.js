// Live layer over the background picture (#bg-anim): twinkling stars, the smithy's smoke
// and sparks on the sign-in scene, aurora and meteors on the night menu, clouds and birds
// on the day menu.
//
// Every frame is computed from the clock alone: each puff, spark, meteor, bird and star takes
// its numbers from hash(index, salt), so no particle state is carried between frames and any
// moment can be drawn. Drawing happens in picture pixels (560 x 355) on a canvas of n physical
// pixels per picture pixel; moving things are snapped to physical pixels.
//
// Needs BG_DATA (bganim-data.js) loaded before Bg.start is called.
var Bg = (function () {
  'use strict';

  var W = 560;
  var H = 355;
  var FRAME_MS = 1000 / 15;
  // A 60 Hz display then draws exactly every fourth refresh.
  var FRAME_TOLERANCE_MS = 2;
  // After a stall or a stop the animation goes on from where it was instead of jumping.
  var MAX_STEP_MS = 250;
  // At 20 s the smoke already reaches from the chimney to the sky on the first frame.
  var START_CLOCK = 20;

  var SMOKE = 'rgb(78,46,62)';
  var SPARK_COLOURS = ['rgb(255,246,210)', 'rgb(255,214,120)', 'rgb(255,160,70)', 'rgb(200,90,40)'];
  var METEOR_TAIL = 'rgb(170,220,255)';
  var METEOR_HEAD = 'rgb(255,255,240)';
  var BIRD = 'rgb(40,52,64)';
  var WINGS_UP = [[-2, -1], [-1, 0], [0, 0], [1, 0], [2, -1]];
  var WINGS_DOWN = [[-2, 1], [-1, 0], [0, 0], [1, 0], [2, 1]];

  // 32-bit integer hash of (i, salt) mapped to [0, 1).
  function hash(i, salt) {
    var t = Math.imul(i ^ Math.imul(salt, 0x9E3779B1), 0x85EBCA6B);
    t ^= t >>> 13;
    t = Math.imul(t, 0xC2B2AE35);
    t ^= t >>> 16;
    return (t >>> 0) / 4294967296;
  }

  // Math.round rounds halves towards positive infinity, which is the rounding wanted here.
  function lerp(a, b, k) {
    return Math.round(a + (b - a) * k);
  }

  var canvas = null;
  var ctx = null;
  var fx = null;      // off-screen effects canvas, dimmed under the interface column
  var fxCtx = null;
  var n = 0;          // physical pixels per picture pixel

  var sceneName = 'login';
  var clock = START_CLOCK;
  var paused = false;
  var asleep = false;
  var isDay = false;
  var started = false;
  var frameRequest = 0;
  var lastFrame = 0;

  var twinkling = { login: [], menu: [] };
  var chimney = null;
  var maskNight = null;
  var maskDay = null;
  var puffs = [];
  var aurora = null;
  var clouds = null;

  function snap(v) {
    return Math.round(v * n) / n;
  }

  function pageHidden() {
    return typeof document !== 'undefined' && document.hidden === true;
  }

  function loadImage(src) {
    var rec = { img: new Image(), ready: false };
    rec.img.onload = function () { rec.ready = true; };
    rec.img.src = src;
    return rec;
  }

  function prepareStars(list) {
    var out = [];
    for (var i = 0; i < list.length; i++) {
      if (hash(i, 4) >= 0.45) continue;
      out.push({
        pixels: list[i],
        speed: 0.5 + 1.3 * hash(i, 1),
        phase: 6.28 * hash(i, 2),
        depth: 0.4 + 0.5 * hash(i, 3)
      });
    }
    return out;
  }

  // One row of black whose alpha is the dimming of each picture column; stretched over the
  // whole height it erases part of the effects under the interface column.
  function shadeMask(shade, k0) {
    var c = document.createElement('canvas');
    c.width = W;
    c.height = 1;
    var g = c.getContext('2d');
    var img = g.createImageData(W, 1);
    var a = shade.a, b = shade.b, soft = shade.soft;
    for (var x = 0; x < W; x++) {
      var v = 0;
      if (x >= a && x <= b) v = k0;
      else if (x > a - soft && x < a) v = k0 * (x - (a - soft)) / soft;
      else if (x > b && x < b + soft) v = k0 * (b + soft - x) / soft;
      img.data[4 * x + 3] = Math.round(v * 255);
    }
    g.putImageData(img, 0, 0);
    return c;
  }

  function puffSprite(r) {
    var size = 2 * r + 1;
    var c = document.createElement('canvas');
    c.width = size;
    c.height = size;
    var g = c.getContext('2d');
    var img = g.createImageData(size, size);
    for (var y = -r; y <= r; y++) {
      for (var x = -r; x <= r; x++) {
        if (x * x + y * y > r * r) continue;
        var o = 4 * ((y + r) * size + (x + r));
        img.data[o] = 78;
        img.data[o + 1] = 46;
        img.data[o + 2] = 62;
        img.data[o + 3] = 255;
      }
    }
    g.putImageData(img, 0, 0);
    return c;
  }

  function prepare() {
    var data = BG_DATA;
    twinkling.login = prepareStars(data.login.stars);
    twinkling.menu = prepareStars(data.menu.stars);
    chimney = data.login.chimney;
    maskNight = shadeMask(data.shade, data.shade.k);
    maskDay = shadeMask(data.shade, data.shade.kDay);
    puffs = [];
    for (var r = 0; r <= 16; r++) puffs.push(puffSprite(r));
    aurora = loadImage('img/anim_aurora.png');
    clouds = loadImage('img/anim_clouds.png');
  }

  // Keeps one canvas pixel per physical pixel when the window moves to a monitor of another
  // scale. Resizing resets a context, so the scale and smoothing are set again.
  function fit() {
    var ratio = Number(window.devicePixelRatio) || 1;
    var want = Math.max(1, Math.round(ratio * 2));
    if (want === n) return;
    n = want;
    var pairs = [[canvas, ctx], [fx, fxCtx]];
    for (var i = 0; i < pairs.length; i++) {
      pairs[i][0].width = W * n;
      pairs[i][0].height = H * n;
      pairs[i][1].setTransform(n, 0, 0, n, 0, 0);
      pairs[i][1].imageSmoothingEnabled = false;
    }
  }

  function drawStars(list, t) {
    for (var i = 0; i < list.length; i++) {
      var s = list[i];
      var v = Math.sin(t * s.speed + s.phase);
      var k = 1 - s.depth * Math.pow(Math.max(0, v), 3);
      if (k > 0.96) continue;  // the picture already shows the star at full strength
      for (var p = 0; p < s.pixels.length; p++) {
        var px = s.pixels[p];
        ctx.fillStyle = 'rgb(' + lerp(px[5], px[2], k) + ',' + lerp(px[6], px[3], k) + ',' +
          lerp(px[7], px[4], k) + ')';
        ctx.fillRect(px[0], px[1], 1, 1);
      }
    }
  }

  function drawSmoke(t) {
    var first = Math.max(0, Math.floor((t - 17) / 0.5));
    var lastPuff = Math.floor(t / 0.5);
    for (var i = first; i <= lastPuff; i++) {
      var age = t - 0.5 * i;
      var rise = age * 10 * (0.85 + 0.3 * hash(i, 5));
      var y = chimney.y - rise;
      if (y < 4) continue;
      var r = Math.min(16, Math.round(Math.sqrt(9 + 1.22 * rise)));
      var x = chimney.x - rise * (0.32 + 0.12 * hash(i, 6)) + 2 * Math.sin(0.7 * age + 6.28 * hash(i, 7));
      fxCtx.globalAlpha = Math.max(0.03, 0.5 * y / 172) * 0.5 * Math.min(1, age / 0.6);
      fxCtx.drawImage(puffs[r], snap(x) - r, snap(y) - r);
    }
    fxCtx.globalAlpha = 1;
  }

  function drawSparks(t) {
    for (var j = 0; j < 26; j++) {
      var life = 1.6 + 2 * hash(j, 8);
      var tt = t + life * hash(j, 9);
      var c = Math.floor(tt / life);
      var age = tt - c * life;
      var seed = 1000 * j + c;
      var k = age / life;
      // A dying spark flickers.
      if (k > 0.75 && (Math.floor(15 * t) + j) % 3 === 0) continue;
      var vy = 16 + 16 * hash(seed, 10);
      var x = chimney.x + (hash(seed, 11) - 0.5) * 6 + (hash(seed, 12) - 0.7) * 10 * age +
        1.5 * Math.sin(5 * age + j);
      var y = chimney.y - 2 - vy * age + 3 * age * age;
      fxCtx.fillStyle = SPARK_COLOURS[Math.min(3, Math.floor(4 * k))];
      fxCtx.fillRect(snap(x), snap(y), 1, 1);
    }
  }

  function drawAurora(t) {
    if (!aurora.ready) return;
    for (var x = 0; x < W; x += 2) {
      var dy = snap(1.6 * Math.sin(0.5 * t + x / 45));
      fxCtx.globalAlpha = 0.7 + 0.3 * Math.sin(0.8 * t + x / 30) * Math.sin(0.31 * t + x / 90);
      fxCtx.drawImage(aurora.img, x, 0, 2, 140, x, dy, 2, 140);
    }
    fxCtx.globalAlpha = 1;
  }

  function drawMeteors(t) {
    var m = Math.floor(t / 5);
    for (var i = m - 1; i <= m; i++) {
      var age = t - (5 * i + 4.2 * hash(i, 13));
      if (age < 0 || age > 0.8) continue;
      var dir = hash(i, 14) < 0.5 ? -1 : 1;
      var angle = (0.35 + 0.35 * hash(i, 15)) * Math.PI / 2;
      var ux = dir * Math.cos(angle);
      var uy = Math.sin(angle);
      var x0 = 30 + 500 * hash(i, 16);
      var y0 = 6 + 70 * hash(i, 17);
      var fade = Math.min(1, age / 0.15, (0.8 - age) / 0.25);
      var hx = x0 + ux * 110 * age;
      var hy = y0 + uy * 110 * age;
      fxCtx.fillStyle = METEOR_TAIL;
      for (var k = 1; k <= 14; k++) {
        fxCtx.globalAlpha = fade * Math.pow(1 - k / 15, 1.5);
        fxCtx.fillRect(snap(hx - ux * k), snap(hy - uy * k), 1, 1);
      }
      fxCtx.globalAlpha = fade;
      fxCtx.fillStyle = METEOR_HEAD;
      fxCtx.fillRect(snap(hx), snap(hy), 1, 1);
    }
    fxCtx.globalAlpha = 1;
  }

  function drawClouds(t) {
    if (!clouds.ready) return;
    var offset = snap((3 * t) % W);
    fxCtx.drawImage(clouds.img, -offset, 0);
    fxCtx.drawImage(clouds.img, W - offset, 0);
  }

  function drawBirds(t) {
    var m = Math.floor(t / 9);
    fxCtx.fillStyle = BIRD;
    for (var i = m - 3; i <= m; i++) {
      var age = t - (9 * i + 3 * hash(i, 20));
      if (age < 0) continue;
      var x0 = 580 - 22 * age;
      if (x0 < -40) continue;
      var y0 = 50 + 60 * hash(i, 21);
      for (var b = 0; b < 3; b++) {
        var x = snap(x0 + 9 * b);
        var y = snap(y0 + (b === 1 ? -5 : 2 * b) + Math.sin(1.3 * age + b));
        var shape = Math.floor(5 * (age + 0.13 * b)) % 2 === 1 ? WINGS_UP : WINGS_DOWN;
        for (var p = 0; p < shape.length; p++) fxCtx.fillRect(x + shape[p][0], y + shape[p][1], 1, 1);
      }
    }
  }

  function draw() {
    fit();
    ctx.clearRect(0, 0, W, H);
    var daytime = sceneName === 'menu' && isDay;
    // Stars go straight onto the visible canvas: they are not dimmed under the column.
    if (!daytime) drawStars(twinkling[sceneName], clock);

    fxCtx.clearRect(0, 0, W, H);
    if (sceneName === 'login') {
      drawSmoke(clock);
      drawSparks(clock);
    } else if (daytime) {
      drawClouds(clock);
      drawBirds(clock);
    } else {
      drawAurora(clock);
      drawMeteors(clock);
    }
    fxCtx.globalCompositeOperation = 'destination-out';
    fxCtx.drawImage(daytime ? maskDay : maskNight, 0, 0, W, H);
    fxCtx.globalCompositeOperation = 'source-over';
    ctx.drawImage(fx, 0, 0, W, H);
  }

  function tick(now) {
    frameRequest = window.requestAnimationFrame(tick);
    var elapsed = now - lastFrame;
    if (elapsed < FRAME_MS - FRAME_TOLERANCE_MS) return;
    clock += Math.min(elapsed, MAX_STEP_MS) / 1000;
    lastFrame = now;
    draw();
  }

  function stopLoop() {
    if (frameRequest) window.cancelAnimationFrame(frameRequest);
    frameRequest = 0;
  }

  // Runs the loop when nothing stops it; a (re)start measures time from now, so the time
  // spent stopped never reaches the clock.
  function updateLoop() {
    if (!started || paused || asleep || pageHidden()) {
      stopLoop();
      return;
    }
    if (frameRequest) return;
    lastFrame = window.performance.now();
    frameRequest = window.requestAnimationFrame(tick);
  }

  if (typeof document !== 'undefined' && document.addEventListener) {
    document.addEventListener('visibilitychange', updateLoop);
  }

  return {
    start: function (c) {
      if (started || !c) return;
      canvas = c;
      ctx = c.getContext('2d');
      fx = document.createElement('canvas');
      fxCtx = fx.getContext('2d');
      prepare();
      clock = START_CLOCK;
      started = true;
      draw();
      updateLoop();
    },
    scene: function (name) {
      if ((name !== 'menu' && name !== 'login') || name === sceneName) return;
      sceneName = name;
      if (started) draw();
    },
    pause: function (on) {
      paused = !!on;
      updateLoop();
    },
    sleep: function (on) {
      asleep = !!on;
      updateLoop();
    },
    day: function (on) {
      on = !!on;
      if (on === isDay) return;
      isDay = on;
      if (started) draw();
    }
  };
})();
