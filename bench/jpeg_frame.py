# The frame header of a JPEG, for the JPEG bench: its SOF marker and the
# first component's sampling byte (0x11 for full chroma; a one-component
# file counts as full chroma). (0, 0) when no frame header is found.
import struct


def frame(path):
    b = open(path, 'rb').read()
    pos = 2
    while pos + 4 < len(b):
        if b[pos] != 0xFF:
            pos += 1
            continue
        m = b[pos + 1]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            return m, b[pos + 11] if b[pos + 9] == 3 else 0x11
        pos += 2 + struct.unpack('>H', b[pos + 2:pos + 4])[0]
    return 0, 0
