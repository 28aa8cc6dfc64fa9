#!/usr/bin/env python3
"""Writes the seed corpora of the automation fuzz targets: dispatch/corpus
(well-formed calls of every kind a host makes, and the shapes hosts get
wrong) and coercion/corpus (conversions around the limits). The input layouts
are described at the top of dispatch/dispatch_fuzz.cpp,
coercion/coercion_fuzz.cpp and variants/variants.h; run this again when they
change:  python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# the type indexes of variants/variants.h
EMPTY, NULL, I2, I4, R4, R8, UI1, BSTR, BOOL, VARIANT, ERROR = range(11)
CY, DATE, I1, UI2, UI4, I8, UI8, INT, UINT, DISPATCH, UNKNOWN, ODD = range(11, 23)

KASIX = 0
LISTAR = 1


def text(s):
    if s is None:
        return bytes([0xFF])
    out = bytearray([len(s)])
    for ch in s:
        u = ord(ch)
        if u < 0x80:
            out.append(u)
        else:
            out += bytes([0x80 | (u >> 8), u & 0xFF])
    return bytes(out)


def value(t, v):
    """The bytes of a value of kTypes[t]; numbers raw (after a 0 byte: not
    one of the fuzz target's special values)."""
    raw = raw_value(t, v)
    if t in (I2, UI2, I4, INT, UI4, UINT, R4, R8, DATE, I8, CY, UI8, UI1, I1):
        return b'\x00' + raw
    return raw


def raw_value(t, v):
    if t in (I2,):
        return struct.pack('<h', v)
    if t in (UI2,):
        return struct.pack('<H', v)
    if t in (I4, INT):
        return struct.pack('<i', v)
    if t in (UI4, UINT):
        return struct.pack('<I', v)
    if t == R4:
        return struct.pack('<f', v)
    if t in (R8, DATE):
        return struct.pack('<d', v)
    if t in (I8, CY):
        return struct.pack('<q', v)
    if t == UI8:
        return struct.pack('<Q', v)
    if t == UI1:
        return bytes([v])
    if t == I1:
        return struct.pack('<b', v)
    if t == BOOL:
        return bytes([1 if v else 0])
    if t == ERROR:
        return bytes([0])  # the missing argument
    if t == BSTR:
        return text(v)
    return b''


def arg(t, v=None, ref=False):
    return bytes([t | (0x20 if ref else 0)]) + value(t, v)


def special(t, index):
    """A number of kTypes[t] that is the index-th of the values where
    conversions turn (kIntegers or kReals of variants/variants.cpp)."""
    return bytes([t, 0xC0 + index])


def var(t, v=None, inner_ref=False):
    """VT_BYREF|VT_VARIANT holding a value of type t."""
    return bytes([VARIANT | 0x20 | (0x40 if inner_ref else 0), t]) + value(t, v)


def call(member, *args, form=0, count=None, named=None):
    out = bytearray([member, form])
    out.append(0 if count is None else 0x80 | count)
    if named is None:
        out.append(0)
    else:
        out.append(0x80 | len(named))
        out += bytes(named)
    for a in args:
        out += a
    return bytes(out)


def other_dispid(dispid, *args, form=0, count=None):
    out = bytearray([0xE0]) + struct.pack('<i', dispid)
    out.append(form)
    out.append(0 if count is None else 0x80 | count)
    out.append(0)
    for a in args:
        out += a
    return bytes(out)


def answer():
    return [arg(BSTR, '', ref=True), arg(BSTR, '', ref=True)]


def script_answer():
    return [var(EMPTY), var(EMPTY)]


SEEDS = {
    'kasix-sale': [KASIX,
                   call(15, arg(UI1, 1)),
                   call(4, *answer()),
                   call(2, arg(BSTR, 'Леб бел'), arg(R4, 2.0), arg(R4, 35.5), arg(R4, 18.0),
                        *answer()),
                   call(3, arg(BSTR, 'Mleko'), arg(R4, 1.0), arg(R4, 60.0), arg(R4, 5.0),
                        *answer()),
                   call(6, arg(BSTR, 'Blagodarime', ref=True), arg(BSTR, '', ref=True),
                        *answer()),
                   call(8, *answer()),
                   call(16)],
    'kasix-script-host': [KASIX,
                          call(15, var(I2, 2)),
                          call(0, var(R8, 1000.0), *script_answer()),
                          call(7, var(BSTR, 'a'), var(BSTR, 'b'), var(BSTR, 'P'), var(R8, 12.5),
                               *script_answer()),
                          call(28, var(EMPTY), var(EMPTY), var(EMPTY), *script_answer()),
                          call(19, var(BSTR, '010124'), var(BSTR, '311224'), var(EMPTY),
                               var(EMPTY), var(EMPTY), var(EMPTY), var(EMPTY), *script_answer()),
                          call(24, var(BSTR, 'KASIX DOO'), var(I4, 3), *script_answer()),
                          call(25, var(I4, 7), var(I2, 12)),
                          call(17, *script_answer())],
    'kasix-reports': [KASIX,
                      call(15, arg(UI1, 3)),
                      call(10, *answer()),
                      call(11, *answer()),
                      call(20, arg(BSTR, '010124', ref=True), arg(BSTR, '310124', ref=True),
                           *answer()),
                      call(22, arg(I4, 1, ref=True), arg(I4, 20, ref=True), *answer()),
                      call(18, arg(BSTR, '150624', ref=True), arg(BSTR, '103000', ref=True),
                           *answer()),
                      call(12, *answer()),
                      call(14, *answer()),
                      call(13, arg(BSTR, '\x83\x80\x81\x80\x80\x80')),
                      call(26, arg(BSTR, 'J')),
                      call(27, arg(BSTR, 'A'), *answer()),
                      call(1)],
    'kasix-coercions': [KASIX,
                        call(15, arg(BSTR, '4')),
                        call(2, arg(I4, 12345), arg(BSTR, ' 1.5 '), arg(I2, 3), arg(R8, 1e40),
                             *answer()),
                        call(0, arg(BOOL, True), arg(BSTR, None, ref=True),
                             arg(R4, 1.0, ref=True)),
                        call(25, arg(R8, 3.0e10, ref=True), arg(BSTR, 'x', ref=True)),
                        call(15, arg(I4, 300)),
                        call(26, arg(DISPATCH)),
                        call(26, arg(UNKNOWN, ref=True))],
    'kasix-shapes': [KASIX,
                     call(4, arg(BSTR, ''), count=1),
                     call(1, arg(I4, 1), count=1),
                     other_dispid(0x60030013),
                     other_dispid(0),
                     other_dispid(-1, arg(I4, 5), count=1),
                     call(16, form=0x08),
                     call(4, *answer(), named=[0]),
                     call(15, arg(UI1, 1), form=0x80),
                     call(15, arg(ERROR)),
                     call(13, var(ERROR)),
                     call(15, arg(UI1, 1), form=0x70),
                     call(1, form=0x03)],
    'listar-document': [LISTAR,
                        call(4, arg(BSTR, 'PDF'), arg(I2, 16838), arg(I2, 11906)),
                        call(14, arg(BSTR, 'Draft 10 cpi')),
                        call(5, arg(R4, 10.0), arg(R4, 10.0), arg(R4, 5.0), arg(BSTR, 'Купувач'),
                             arg(BSTR, 'Ulica 1'), arg(BSTR, 'Skopje')),
                        call(6, arg(R4, 10.0), arg(BSTR, 'Artikl       Kol   Cena')),
                        call(7, arg(R4, 10.0), arg(BSTR, 'Hleb          2   35.50', ref=True)),
                        call(8, arg(R4, 4.0)),
                        call(9),
                        call(11, arg(R4, 20.0), arg(R4, 100.0), arg(BSTR, 'XY')),
                        call(12, arg(R4, 120.0)),
                        call(17, arg(R4, 0.0, ref=True)),
                        call(18, var(EMPTY)),
                        call(1, arg(R4, 15.0)),
                        call(0),
                        call(10),
                        call(13, arg(R4, 10.0), arg(BSTR, '71.00', ref=True))],
    'listar-fonts-and-logo': [LISTAR,
                              call(15, arg(BSTR, 'DejaVu Sans'), arg(I2, 1)),
                              call(14, arg(BSTR, 'Draft 17 cpi')),
                              call(14, arg(BSTR, 'Draft 0 cpi')),
                              call(16, arg(BSTR, 'no-such-logo.png'), arg(R4, 1.0), arg(R4, 1.0)),
                              call(4, arg(BSTR, 'Nema takov'), arg(I2, 0), arg(I2, 0)),
                              call(6, arg(R8, 1e300), arg(BSTR, 'x')),
                              call(13, var(R4, 5.0), var(BSTR, 'total'))],
    'listar-shapes': [LISTAR,
                      call(1, arg(R4, 3.0), named=[]),
                      call(1, arg(R4, 3.0), form=0x04, named=[0, 5]),
                      call(0, form=0x03),
                      call(9, arg(I4, 1), count=1),
                      other_dispid(0x60030010),
                      call(17, arg(I4, 0, ref=True)),
                      call(18, arg(R4, 0.0, ref=True), form=0x10),
                      call(3, var(BSTR, '40')),
                      call(2)],
    'coerce-numbers': [
        BSTR, 0, 0, *arg(I4, -2147483648),
        I2, 0, 0, *arg(BSTR, '  -12.5e1 '),
        R4, 0, 0, *arg(R8, 1e300),
        UI1, 0, 0, *arg(I2, 255),
        I1, 0, 0, *arg(R8, -128.5),
        UI4, 0, 0, *arg(I4, -1),
        R8, 0, 0, *var(I2, -7),
        BSTR, 0, 0, *arg(UI8, 2**64 - 1),
        I8, 0, 0, *arg(BSTR, '9223372036854775807'),
        CY, 0, 0, *arg(R8, 2.5)],
    'coerce-limits': [
        I2, 0, 0, *special(I4, 10),    # 32768
        I1, 0, 0, *special(I2, 4),     # 128
        UI1, 0, 0, *special(I4, 8),    # 256
        UI2, 0, 0, *special(I4, 14),   # 65536
        I4, 0, 0, *special(I8, 16),    # 2147483648
        UI4, 0, 0, *special(I8, 20),   # 4294967296
        I4, 0, 0, *special(R8, 11),    # 2147483647.5
        R4, 0, 0, *special(R8, 17),    # 3.5e38
        I8, 0, 0, *special(R8, 14),    # 9223372036854775807.0
        I2, 0, 0, *special(R4, 22)],   # NaN
    'coerce-texts-and-bools': [
        BSTR, 2, 0, *arg(BOOL, True),
        BOOL, 0, 0, *arg(BSTR, 'True'),
        BOOL, 0, 0, *arg(BSTR, '0'),
        R8, 0, 0, *arg(BSTR, '12,5 ден'),
        BSTR, 0, 0, *arg(R4, 0.1),
        I4, 0, 0, *arg(BSTR, None),
        BSTR, 0, 0, *arg(EMPTY),
        I2, 0, 0, *arg(NULL),
        DATE, 0, 0, *arg(BSTR, '1.5'),
        BSTR, 0, 0, *arg(DISPATCH)],
}


def main():
    for name, parts in SEEDS.items():
        folder = 'coercion' if name.startswith('coerce-') else 'dispatch'
        out = os.path.join(HERE, folder, 'corpus')
        os.makedirs(out, exist_ok=True)
        data = bytearray()
        for p in parts:
            data += p if isinstance(p, (bytes, bytearray)) else bytes([p])
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
