"""The program's icon, read independently of the code that puts it there.

  check_icon.py resource PROGRAM.exe ICON.png
      The exe's resource table (parsed here from the PE format) has icon
      group 1, the one Explorer shows; its one image is the PNG, whole.
  check_icon.py window XPROP.txt ICON.png
      The 16 x 16 image of the window's _NET_WM_ICON (`xprop -notype 32c`)
      shows the PNG's pixels (ImageMagick decodes the PNG).
"""
import struct
import subprocess
import sys

RT_ICON, RT_GROUP_ICON = 3, 14


def resources(image):
    """{(type, id): bytes} for every resource of a PE file (first language)."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            _, virtual_size, address, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kind_dir in entries(0):
        for ident, ident_dir in entries(kind_dir & 0x7FFFFFFF):
            _, leaf = next(entries(ident_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", image, base + leaf)
            found[(kind, ident)] = image[offset(rva):offset(rva) + size]
    return found


def check_resource(exe, png_path):
    found = resources(open(exe, "rb").read())
    png = open(png_path, "rb").read()
    groups = sorted(i for k, i in found if k == RT_GROUP_ICON and isinstance(i, int) and i < 0x80000000)
    print("  icon groups:", groups, " icons:", sorted(i for k, i in found if k == RT_ICON))
    if not groups or groups[0] != 1:
        return False
    group = found[(RT_GROUP_ICON, 1)]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    images = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    print("  group 1:", images)
    width, height = struct.unpack_from(">II", png, 16)
    return (reserved, kind, count) == (0, 1, 1) and len(group) == 6 + 14 and \
        images[0][:2] == (width % 256, height % 256) and images[0][5] == 32 and \
        images[0][6] == len(png) and found.get((RT_ICON, images[0][7])) == png


def check_window(xprop_path, png_path):
    values = [int(v) for v in open(xprop_path).read().split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    print("  window icon sizes:", sorted(icons))
    shown = icons.get((16, 16))
    if not shown:
        return False
    rgba = subprocess.run(["convert", png_path, "rgba:-"], capture_output=True, check=True).stdout
    same = opaque = 0
    for i, argb in enumerate(shown):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        if a == 255:
            opaque += 1
            same += argb == (0xFF000000 | r << 16 | g << 8 | b)
    print(f"  opaque pixels matching the PNG: {same} of {opaque}")
    return opaque > 0 and same == opaque


if __name__ == "__main__":
    what, target, png = sys.argv[1:4]
    ok = check_resource(target, png) if what == "resource" else check_window(target, png)
    sys.exit(0 if ok else 1)
