#!/usr/bin/env python3
"""Every delay-imported function of a Windows program is bound to code.

    check_delay_imports.py PATH...

PATH is a program or DLL, or a folder searched for them. A delay import
slot holds, until the first call, the address of a thunk in the image that
loads the DLL and fills the slot. A slot that holds anything else (0 when
the linker dropped the thunk) sends the first call there. Windows need not
run for this: the slots are in the file.

The descriptors are found through the image's delay-import directory (MSVC)
and through the symbols the toolchain's delay-import libraries define
(GNU ld leaves the directory empty). An image that has neither a directory
nor a symbol table cannot be checked and fails.

Exit code 0 when every slot of every image is bound; the output names each
image and each unbound slot.
"""
import os
import re
import struct
import sys

IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_MEM_EXECUTE = 0x20000000
DELAY_IMPORT_DIRECTORY = 13
DESCRIPTOR_SYMBOL = re.compile(rb"^_+DELAY_IMPORT_DESCRIPTOR_")


class BadImage(Exception):
    pass


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ" or len(d) < 0x40:
            raise BadImage("not a Windows program")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise BadImage("no PE header")
        (self.machine, sections, _, self.symbols_at, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", d, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        if magic == 0x10B:
            self.pointer_size = 4
            self.image_base = struct.unpack_from("<I", d, optional + 28)[0]
            directories = optional + 96
        elif magic == 0x20B:
            self.pointer_size = 8
            self.image_base = struct.unpack_from("<Q", d, optional + 24)[0]
            directories = optional + 112
        else:
            raise BadImage("unknown optional header 0x%x" % magic)
        count = struct.unpack_from("<I", d, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", d, directories + 8 * i) for i in range(count)]
        self.sections = []
        at = optional + optional_size
        for i in range(sections):
            name, vsize, va, rawsize, rawat, _, _, _, _, flags = struct.unpack_from("<8sIIIIIIHHI", d, at + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, max(vsize, rawsize), rawat, rawsize, flags))

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def read(self, rva, size):
        section = self.section_of(rva)
        if section is None:
            raise BadImage("address 0x%x is outside the image" % rva)
        offset = rva - section[1]
        if offset + size > section[4]:
            return b"\0" * size  # uninitialised data reads as zeros
        return self.data[section[3] + offset:section[3] + offset + size]

    def pointer(self, rva):
        return struct.unpack("<Q" if self.pointer_size == 8 else "<I", self.read(rva, self.pointer_size))[0]

    def text(self, rva):
        out = bytearray()
        while len(out) < 512:
            byte = self.read(rva + len(out), 1)
            if byte == b"\0":
                break
            out += byte
        return out.decode("latin-1")

    def is_code(self, va):
        section = self.section_of(va - self.image_base) if va >= self.image_base else None
        return section is not None and section[5] & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE) != 0

    def descriptor_symbols(self):
        """RVAs of the descriptors that delay-import libraries define."""
        if self.symbols_at == 0 or self.symbol_count == 0:
            return None
        d = self.data
        strings = self.symbols_at + 18 * self.symbol_count
        found = []
        i = 0
        while i < self.symbol_count:
            at = self.symbols_at + 18 * i
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", d, at)
            if raw[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", raw, 4)[0]
                name = d[start:d.index(b"\0", start)]
            else:
                name = raw.rstrip(b"\0")
            if DESCRIPTOR_SYMBOL.match(name) and 0 < section <= len(self.sections):
                found.append(self.sections[section - 1][1] + value)
            i += 1 + aux
        return found

    def descriptors(self):
        """(RVA of each delay-import descriptor, how they were found)."""
        rvas = set()
        sources = []
        if len(self.directories) > DELAY_IMPORT_DIRECTORY and self.directories[DELAY_IMPORT_DIRECTORY][0]:
            rva = self.directories[DELAY_IMPORT_DIRECTORY][0]
            while any(self.read(rva, 32)):
                rvas.add(rva)
                rva += 32
            sources.append("directory")
        symbols = self.descriptor_symbols()
        if symbols is not None:
            rvas.update(symbols)
            sources.append("symbols")
        if not sources:
            raise BadImage("neither a delay-import directory nor a symbol table: its delay imports cannot be read")
        return sorted(rvas)


def check(path):
    """(lines to print, number of faults) for one image."""
    try:
        image = Image(path)
        descriptors = image.descriptors()
    except (BadImage, OSError, struct.error, ValueError) as error:
        return ["FAIL: %s: %s" % (path, error)], 1
    faults = []
    dlls = []
    for rva in descriptors:
        attributes, name, _, iat, names, _, _, _ = struct.unpack("<8I", image.read(rva, 32))
        # Attribute bit 0: the fields are addresses relative to the image;
        # without it (the first delay-load helpers) they are addresses.
        base = 0 if attributes & 1 else image.image_base
        dll = image.text(name - base)
        bound = 0
        for index in range(4096):
            entry = image.pointer(names - base + index * image.pointer_size)
            if entry == 0:
                break
            ordinal_flag = 1 << (8 * image.pointer_size - 1)
            function = "#%d" % (entry & 0xFFFF) if entry & ordinal_flag else image.text(entry - base + 2)
            slot = image.pointer(iat - base + index * image.pointer_size)
            if image.is_code(slot):
                bound += 1
            else:
                faults.append("FAIL: %s: %s!%s is delay-imported, but its slot holds 0x%x, not code of the image"
                              % (os.path.basename(path), dll, function, slot))
        dlls.append("%s (%d)" % (dll, bound))
    summary = "%s: %s" % (os.path.basename(path), ", ".join(dlls) if dlls else "no delay imports")
    return faults + [summary], len(faults)


def images(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, subfolders, files in os.walk(path):
                subfolders[:] = sorted(s for s in subfolders if not s.startswith("wineprefix"))
                for name in sorted(files):
                    if name.lower().endswith((".exe", ".dll")):
                        yield os.path.join(folder, name)
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    checked = 0
    faults = 0
    for path in images(argv[1:]):
        lines, count = check(path)
        print("\n".join(lines))
        checked += 1
        faults += count
    if checked == 0:
        print("FAIL: no program found in %s" % " ".join(argv[1:]))
        return 1
    print("%d images, %d unbound delay-import slots" % (checked, faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
