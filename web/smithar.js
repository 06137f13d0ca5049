// The looping smithy of the progress overlay (#smithar, 160 x 160): a hammer strikes a
// glowing work-piece on an anvil, with sparks and rising embers. A frame depends on its
// number alone; the sparks and embers are drawn from a fixed seed once, so every loop of
// 28 frames is the same.
var Smithar = (function () {
  'use strict';

  var FRAMES = 28;
  var FRAME_MS = 70;
  var SIZE = 160;
  var AX = 80;        // anvil centre
  var AY = 116;       // top of the anvil's face
  var GX = AX - 3;    // glow point
  var GY = AY - 3;

  var ink = [6, 10, 12];
  var gold = [215, 199, 141];
  var goldHi = [240, 228, 180];
  var goldLo = [150, 120, 60];
  var steelHi = [214, 220, 224];
  var steel = [154, 163, 168];
  var steelLo = [96, 106, 112];
  var steelDk = [60, 70, 76];
  var wood = [150, 104, 64];
  var woodLo = [100, 66, 40];
  var grip = [70, 44, 28];
  var bark = [84, 56, 36];
  var barkLo = [58, 38, 24];
  var ring = [128, 92, 60];
  var fire = [255, 140, 50];
  var spark = [255, 214, 120];
  var sparkHi = [255, 246, 210];
  var ember = [120, 40, 20];
  var cold = [150, 50, 30];
  var hot = [200, 70, 30];

  // Hammer lift per frame (0 down, 1 up): the strike lands at frame 0, bounces a little, the
  // hammer rises slowly, hangs at the top and falls fast.
  var LIFT = (function () {
    var lift = [0, 0.07, 0.03, 0];
    for (var i = 0; i <= 15; i++) lift.push(0.5 - 0.5 * Math.cos(Math.PI * i / 15));
    return lift.concat([1, 1.02, 1.02, 1, 0.8, 0.55, 0.28, 0.08]);
  })();

  function mulberry32(seed) {
    var state = seed >>> 0;
    return function () {
      state = (state + 0x6D2B79F5) >>> 0;
      var t = Math.imul(state ^ (state >>> 15), state | 1);
      t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  var SPARKS = [];
  var EMBERS = [];
  (function () {
    var rnd = mulberry32(7);
    function range(lo, hi) { return lo + (hi - lo) * rnd(); }
    for (var i = 0; i < 22; i++) {
      var vx = range(-2.6, 2.6);
      var vy = range(-4, -1.4);
      SPARKS.push([vx, vy, Math.floor(range(6, 14))]);
    }
    for (var j = 0; j < 9; j++) {
      var bx = range(-22, 22);
      var ph = range(0, 28);
      EMBERS.push([bx, ph, range(0, 6.3)]);
    }
  })();

  function mix(a, b, t) {
    return [
      Math.round(a[0] + (b[0] - a[0]) * t),
      Math.round(a[1] + (b[1] - a[1]) * t),
      Math.round(a[2] + (b[2] - a[2]) * t)
    ];
  }

  function rgb(c) {
    return 'rgb(' + c[0] + ',' + c[1] + ',' + c[2] + ')';
  }

  var canvas = null;
  var ctx = null;
  var figure = null;     // off-screen canvas for the outlined figure
  var figureCtx = null;
  var glow = null;
  var flash = null;
  var frameRequest = 0;
  var lastFrame = 0;
  var frame = 0;

  function loadImage(src) {
    var rec = { img: new Image(), ready: false };
    rec.img.onload = function () { rec.ready = true; };
    rec.img.src = src;
    return rec;
  }

  // The still figure and the hammer as a map from position to colour; later entries win.
  function figurePixels(f, heat) {
    var px = new Array(SIZE * SIZE);
    function put(x, y, c) {
      if (x >= 0 && x < SIZE && y >= 0 && y < SIZE) px[y * SIZE + x] = c;
    }
    var x, y, i;

    // stump with its grain and rim
    for (y = AY + 26; y <= AY + 41; y++) {
      for (x = AX - 30; x <= AX + 28; x++) {
        put(x, y, y >= AY + 40 || Math.abs(x - AX) % 7 === 0 ? barkLo : bark);
      }
    }
    for (x = AX - 30; x <= AX + 28; x++) put(x, AY + 25, ring);

    // anvil: face, horn, waist, foot
    for (y = AY; y <= AY + 7; y++) {
      for (x = AX - 40; x <= AX + 37; x++) put(x, y, y === AY ? steelHi : y <= AY + 5 ? steel : steelLo);
    }
    for (i = 0; i <= 5; i++) {
      for (x = AX - 60 + 3 * i; x <= AX - 41; x++) put(x, AY + i, i === 0 ? steelHi : i === 5 ? steelLo : steel);
    }
    for (y = AY + 8; y <= AY + 17; y++) {
      for (x = AX - 16; x <= AX + 14; x++) put(x, y, y === AY + 8 ? steelDk : x <= AX - 13 ? steel : steelLo);
    }
    for (y = AY + 18; y <= AY + 24; y++) {
      for (x = AX - 32; x <= AX + 30; x++) put(x, y, y === AY + 18 ? steelHi : y <= AY + 22 ? steel : steelLo);
    }

    // work-piece, glowing with the heat
    var core = mix(hot, sparkHi, heat);
    var edge = mix(cold, spark, heat);
    for (y = AY - 4; y <= AY - 1; y++) {
      for (x = AX - 16; x <= AX + 10; x++) {
        put(x, y, y >= AY - 3 && x >= AX - 12 && x <= AX + 7 ? core : edge);
      }
    }

    // hammer: head and handle, measured along and across the handle
    var p = LIFT[f];
    var hx = AX - 3 + 12 * p;
    var hy = AY - 16 - 64 * p;
    var th = -38 * p * Math.PI / 180;
    var cos = Math.cos(th);
    var sin = Math.sin(th);
    var x0 = Math.floor(hx);
    var y0 = Math.floor(hy);
    for (y = y0 - 30; y <= y0 + 39; y++) {
      for (x = x0 - 16; x <= x0 + 57; x++) {
        var dx = x + 0.5 - hx;
        var dy = y + 0.5 - hy;
        var al = dx * cos + dy * sin;
        var ac = -dx * sin + dy * cos;
        if (Math.abs(al) <= 7 && Math.abs(ac) <= 11) {
          put(x, y, al < -5 || ac < -9.5 ? goldHi : al > 5 || ac > 9.5 ? goldLo : gold);
        } else if (al > 7 && al <= 52 && Math.abs(ac) <= (al > 42 ? 2.3 : 1.6)) {
          put(x, y, al > 42 ? grip : ac < 0.2 ? wood : woodLo);
        }
      }
    }
    return px;
  }

  // Ink outline around the figure, then the figure itself, all opaque.
  function drawFigure(px) {
    var img = figureCtx.createImageData(SIZE, SIZE);
    var d = img.data;
    var x, y, o;
    var near = [[-1, 0], [1, 0], [0, -1], [0, 1]];
    for (y = 0; y < SIZE; y++) {
      for (x = 0; x < SIZE; x++) {
        if (!px[y * SIZE + x]) continue;
        for (var k = 0; k < 4; k++) {
          var nx = x + near[k][0];
          var ny = y + near[k][1];
          if (nx < 0 || nx >= SIZE || ny < 0 || ny >= SIZE || px[ny * SIZE + nx]) continue;
          o = 4 * (ny * SIZE + nx);
          d[o] = ink[0];
          d[o + 1] = ink[1];
          d[o + 2] = ink[2];
          d[o + 3] = 255;
        }
      }
    }
    for (var i = 0; i < px.length; i++) {
      var c = px[i];
      if (!c) continue;
      o = 4 * i;
      d[o] = c[0];
      d[o + 1] = c[1];
      d[o + 2] = c[2];
      d[o + 3] = 255;
    }
    figureCtx.putImageData(img, 0, 0);
    ctx.drawImage(figure, 0, 0);
  }

  function dot(x, y, c, alpha) {
    ctx.globalAlpha = alpha;
    ctx.fillStyle = rgb(c);
    ctx.fillRect(x, y, 1, 1);
  }

  function drawFrame(f) {
    var heat = Math.max(1 - f / 7, 0.3 + 0.08 * Math.sin(6.283 * f / 28));
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.clearRect(0, 0, SIZE, SIZE);

    if (glow.ready) {
      ctx.imageSmoothingEnabled = true;
      ctx.globalAlpha = 0.35 + 0.45 * heat;
      ctx.drawImage(glow.img, GX - 75, GY - 62, 150, 110);
      ctx.globalAlpha = 1;
    }
    ctx.imageSmoothingEnabled = false;

    drawFigure(figurePixels(f, heat));

    // shadow under the stump
    ctx.globalAlpha = 0.66;
    ctx.fillStyle = rgb(ink);
    ctx.fillRect(AX - 28, AY + 43, 56, 1);
    ctx.globalAlpha = 1;

    for (var i = 0; i < SPARKS.length; i++) {
      var vx = SPARKS[i][0];
      var vy = SPARKS[i][1];
      var life = SPARKS[i][2];
      if (f >= life) continue;
      var s = f / life;
      var x = Math.floor(GX + 1.8 * vx * f);
      var y = Math.floor(GY - 2 + vy * f + 0.35 * f * f);
      dot(x, y, s < 0.3 ? sparkHi : s < 0.6 ? spark : s < 0.85 ? fire : cold, 1);
      if (s < 0.35) dot(Math.floor(x - 0.6 * vx), Math.floor(y - 0.6 * vy), spark, 0.75);
    }
    ctx.globalAlpha = 1;

    if ((f === 1 || f === 2) && flash.ready) {
      ctx.drawImage(flash.img, GX - 20, GY - 13);
      ctx.drawImage(flash.img, GX + 12, GY - 17);
    }

    for (var j = 0; j < EMBERS.length; j++) {
      var e = EMBERS[j];
      var es = ((f + e[1]) % FRAMES) / FRAMES;
      dot(Math.floor(GX + e[0] + 3 * Math.sin(9.4 * es + e[2])), Math.floor(GY - 6 - 100 * es),
        mix(spark, ember, es), 1 - es * es);
    }
    ctx.globalAlpha = 1;
  }

  function tick(now) {
    frameRequest = window.requestAnimationFrame(tick);
    if (now - lastFrame < FRAME_MS) return;
    lastFrame = now;
    frame = (frame + 1) % FRAMES;
    drawFrame(frame);
  }

  return {
    start: function (c) {
      if (!canvas) {
        if (!c) return;
        canvas = c;
        ctx = c.getContext('2d');
        figure = document.createElement('canvas');
        figure.width = SIZE;
        figure.height = SIZE;
        figureCtx = figure.getContext('2d');
        glow = loadImage('img/fire_glow.png');
        flash = loadImage('img/spark.png');
      }
      if (frameRequest) return;
      frame = 0;
      drawFrame(0);
      lastFrame = window.performance.now();
      frameRequest = window.requestAnimationFrame(tick);
    },
    stop: function () {
      if (frameRequest) window.cancelAnimationFrame(frameRequest);
      frameRequest = 0;
    }
  };
})();
