"""Prints the string fields of a Windows version resource (what Explorer's Properties show),
one "Name=Value" a line, from the raw resource on standard input:
    wrestool -x --raw --type=16 program.exe | /usr/bin/python3 tests/windows/version_fields.py
"""
import struct
import sys


def aligned(offset):
    return (offset + 3) & ~3


def read_block(data, offset):
    """One VS_VERSIONINFO node: (key, value text or None, children, end offset)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    position = aligned(key_end + 2)
    value = None
    if value_type == 1 and value_length > 0:  # text, its length counted in characters
        value = data[position:position + 2 * value_length].decode("utf-16-le").rstrip("\0")
        position = aligned(position + 2 * value_length)
    else:
        position = aligned(position + value_length)
    children = []
    while position < end:
        child = read_block(data, position)
        children.append(child)
        position = aligned(child[3])
    return key, value, children, end


def strings(node):
    key, value, children, _ = node
    if value is not None:
        yield key, value
    for child in children:
        yield from strings(child)


def main():
    data = sys.stdin.buffer.read()
    if not data:
        sys.exit("no version resource")
    root = read_block(data, 0)
    if root[0] != "VS_VERSION_INFO":
        sys.exit("not a version resource: " + root[0])
    for key, value in strings(root):
        print(f"{key}={value}")


main()
