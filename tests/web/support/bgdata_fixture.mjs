// A synthetic BG_DATA of the generated file's format: the same star counts, regions, bright
// plus-shaped stars and anchors, with made-up colours.
function plus(x, y, sky) {
  const px = (dx, dy, c) => [x + dx, y + dy, c, c, c + 8, ...sky];
  const out = [px(0, 0, 240)];
  for (const [dx, dy] of [[-1, 0], [1, 0], [0, -1], [0, 1]]) out.push(px(dx, dy, 140));
  for (const [dx, dy] of [[-2, 0], [2, 0], [0, -2], [0, 2]]) out.push(px(dx, dy, 80));
  return out;
}

function starList(count, x0, x1, y0, y1, sky) {
  const stars = [];
  let seed = 12345;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed / 4294967296;
  };
  for (let i = 0; i < count; i++) {
    const x = x0 + 2 + Math.floor(next() * (x1 - x0 - 4));
    const y = y0 + 2 + Math.floor(next() * (y1 - y0 - 4));
    if (i % 16 === 5) {
      stars.push(plus(x, y, sky));
    } else {
      const c = 60 + Math.floor(next() * 150);
      stars.push([[x, y, c, c, c, ...sky]]);
    }
  }
  return stars;
}

export function syntheticBgData() {
  return {
    login: { stars: starList(128, 7, 559, 3, 119, [16, 6, 19]), chimney: { x: 474, y: 172 } },
    menu: { stars: starList(220, 1, 558, 0, 199, [6, 15, 27]), moon: { x: 470, y: 150, r: 13 } },
    shade: { k: 0.45, kDay: 0.28, a: 150, b: 410, soft: 36 }
  };
}
