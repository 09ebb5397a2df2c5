#!/usr/bin/env python3
"""The delay-import check sees a slot the linker left unbound.

    check_delay_imports_test.py CHECKER FIXTURE WORK_DIR

FIXTURE delay-imports one function through a thunk the linker kept. Copies
of it are spoiled the ways a link can spoil them, and the check must refuse
each; the fixture itself it must pass, counting the one import.
"""
import os
import shutil
import struct
import subprocess
import sys

checker, fixture, work = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(checker)))
import check_delay_imports as pe  # noqa: E402

failures = 0


def fail(text):
    global failures
    print("FAIL: " + text)
    failures += 1


def run(path):
    result = subprocess.run([sys.executable, checker, path], capture_output=True, text=True)
    return result.returncode, result.stdout


def spoiled(name, patch):
    """A copy of the fixture with patch(image, bytes) applied."""
    path = os.path.join(work, name + ".exe")
    shutil.copyfile(fixture, path)
    image = pe.Image(path)
    data = bytearray(image.data)
    patch(image, data)
    with open(path, "wb") as f:
        f.write(data)
    return path


def file_offset(image, rva):
    section = image.section_of(rva)
    return section[3] + rva - section[1]


def the_slot(image):
    """File offset of the fixture's one delay-import slot."""
    (descriptor,) = image.descriptors()
    attributes, _, _, iat = struct.unpack("<4I", image.read(descriptor, 16))
    return file_offset(image, iat - (0 if attributes & 1 else image.image_base))


def put_pointer(image, data, offset, value):
    struct.pack_into("<Q" if image.pointer_size == 8 else "<I", data, offset, value)


def first_data_address(image):
    for name, va, _, _, _, flags in image.sections:
        if flags & (pe.IMAGE_SCN_CNT_CODE | pe.IMAGE_SCN_MEM_EXECUTE) == 0:
            return image.image_base + va
    raise AssertionError("the fixture has no data section")


def no_symbol_table(image, data):
    pe_header = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<II", data, pe_header + 12, 0, 0)


os.makedirs(work, exist_ok=True)

status, out = run(fixture)
if status != 0 or "wayfarer-fixture.dll (1)" not in out:
    fail("the fixture's bound import is not seen as one bound import (exit %d):\n%s" % (status, out))

cases = [
    ("zero", lambda image, data: put_pointer(image, data, the_slot(image), 0),
     "WayfarerFixtureCall is delay-imported, but its slot holds 0x0"),
    ("data", lambda image, data: put_pointer(image, data, the_slot(image), first_data_address(image)),
     "WayfarerFixtureCall is delay-imported, but its slot holds"),
    ("outside", lambda image, data: put_pointer(image, data, the_slot(image), image.image_base - 0x1000),
     "WayfarerFixtureCall is delay-imported, but its slot holds"),
    ("unreadable", no_symbol_table, "its delay imports cannot be read"),
]
for name, patch, expected in cases:
    status, out = run(spoiled(name, patch))
    if status == 0 or expected not in out:
        fail("%s: the check did not refuse it (exit %d):\n%s" % (name, status, out))

status, out = run(os.path.join(work, "no-such-folder"))
if status == 0:
    fail("a path without programs passed:\n" + out)

print("%d failure(s)" % failures if failures else "the delay-import check refuses every spoiled copy")
sys.exit(1 if failures else 0)
