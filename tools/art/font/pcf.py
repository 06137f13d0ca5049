"""Minimal reader of X11 PCF bitmap fonts (gzip or plain): load(path) gives
{codepoint: glyph index} and [(metrics, rows of 0/1)] for the starter import."""
import gzip, struct

def load(path):
    data = gzip.open(path).read() if path.endswith('.gz') else open(path,'rb').read()
    assert data[:4] == b'\x01fcp'
    n, = struct.unpack_from('<i', data, 4)
    tables = {}
    for i in range(n):
        t, f, s, o = struct.unpack_from('<iiii', data, 8 + 16*i)
        tables[t] = (f, s, o)
    def hdr(t):
        f, s, o = tables[t]
        fmt, = struct.unpack_from('<i', data, o)
        e = '>' if fmt & 4 else '<'
        return fmt, e, o + 4
    fmt, e, p = hdr(4)
    metrics = []
    if fmt & 0x100:
        cnt, = struct.unpack_from(e+'h', data, p); p += 2
        for i in range(cnt):
            lb, rb, w, a, d = (x - 0x80 for x in data[p:p+5]); p += 5
            metrics.append((lb, rb, w, a, d))
    else:
        cnt, = struct.unpack_from(e+'i', data, p); p += 4
        for i in range(cnt):
            lb, rb, w, a, d, at = struct.unpack_from(e+'hhhhhH', data, p); p += 12
            metrics.append((lb, rb, w, a, d))
    fmt, e, p = hdr(8)
    cnt, = struct.unpack_from(e+'i', data, p); p += 4
    offs = struct.unpack_from(e+'%di' % cnt, data, p); p += 4*cnt
    sizes = struct.unpack_from(e+'4i', data, p); p += 16
    pad = 1 << (fmt & 3)
    msbbit = bool(fmt & 8)
    unit = 1 << ((fmt >> 4) & 3)
    base = p
    glyphs = []
    for i, (lb, rb, w, a, d) in enumerate(metrics):
        width = rb - lb; h = a + d
        rowbytes = ((width + 7)//8 + pad - 1)//pad*pad
        rows = []
        for r in range(h):
            rb_ = bytearray(data[base+offs[i]+r*rowbytes: base+offs[i]+(r+1)*rowbytes])
            if e == '<' and unit > 1:
                for k in range(0, len(rb_), unit):
                    rb_[k:k+unit] = rb_[k:k+unit][::-1]
            bits = []
            for x in range(width):
                b = rb_[x//8]
                bits.append((b >> (7 - x%8)) & 1 if msbbit else (b >> (x%8)) & 1)
            rows.append(bits)
        glyphs.append(((lb, rb, w, a, d), rows))
    fmt, e, p = hdr(32)
    min2, max2, min1, max1, dflt = struct.unpack_from(e+'5h', data, p); p += 10
    n = (max2-min2+1)*(max1-min1+1)
    idx = struct.unpack_from(e+'%dH' % n, data, p)
    cmap = {}
    for b1 in range(min1, max1+1):
        for b2 in range(min2, max2+1):
            g = idx[(b1-min1)*(max2-min2+1)+(b2-min2)]
            if g != 0xFFFF:
                cmap[(b1<<8)|b2] = g
    return cmap, glyphs
