#!/usr/bin/env python3
"""Decodes a WOFF 1.0 file into the sfnt (TrueType/OpenType) font it wraps, byte for byte.

WOFF 1.0 stores the sfnt's tables one by one, each either zlib-compressed or stored as is,
together with each table's original length and checksum and the size of the whole original
font. Decoding rebuilds the sfnt header and table directory, puts the tables back in their
original order (the order of their data in the WOFF file), each padded to four bytes, and
then proves the result: every table's checksum must equal the one the WOFF recorded, the
file must be exactly the size the header declares, and the checksum of the whole font must
come out at the sfnt magic value. Nothing of the font is changed, dropped or added; the
optional WOFF metadata and private blocks are not part of the font and are not written.

Usage: woff_to_ttf.py INPUT.woff OUTPUT.ttf
"""
import struct
import sys
import zlib

WOFF_SIGNATURE = 0x774F4646  # 'wOFF'
SFNT_MAGIC = 0xB1B0AFBA


def checksum(data: bytes) -> int:
    padded = data + b"\0" * ((4 - len(data) % 4) % 4)
    total = 0
    for (word,) in struct.iter_unpack(">I", padded):
        total = (total + word) & 0xFFFFFFFF
    return total


def decode(woff: bytes) -> bytes:
    (signature, flavor, length, num_tables, reserved, total_sfnt_size,
     _major, _minor, _meta_off, _meta_len, _meta_orig, _priv_off, _priv_len) = \
        struct.unpack_from(">IIIHHIHHIIIII", woff, 0)
    if signature != WOFF_SIGNATURE:
        raise ValueError("not a WOFF 1.0 file")
    if length != len(woff):
        raise ValueError("WOFF length field %d differs from the file size %d" % (length, len(woff)))
    if reserved != 0:
        raise ValueError("WOFF reserved field is not zero")

    entries = []
    for i in range(num_tables):
        tag, offset, comp_len, orig_len, orig_sum = struct.unpack_from(">4sIIII", woff, 44 + 20 * i)
        raw = woff[offset:offset + comp_len]
        if len(raw) != comp_len:
            raise ValueError("table %r runs past the end of the file" % tag)
        if comp_len < orig_len:
            data = zlib.decompress(raw)
        elif comp_len == orig_len:
            data = raw
        else:
            raise ValueError("table %r: compressed length exceeds original length" % tag)
        if len(data) != orig_len:
            raise ValueError("table %r decodes to %d bytes, expected %d" % (tag, len(data), orig_len))
        # The head table's checksum is taken with its checkSumAdjustment field as zero.
        summed = data[:8] + b"\0\0\0\0" + data[12:] if tag == b"head" else data
        if checksum(summed) != orig_sum:
            raise ValueError("table %r fails its checksum" % tag)
        entries.append((tag, offset, orig_sum, data))

    tags = [e[0] for e in entries]
    if tags != sorted(tags):
        raise ValueError("WOFF table directory is not in ascending tag order")

    # sfnt header: the binary-search fields follow from the table count.
    power = 1
    entry_selector = 0
    while power * 2 <= num_tables:
        power *= 2
        entry_selector += 1
    search_range = power * 16
    range_shift = num_tables * 16 - search_range
    header = struct.pack(">IHHHH", flavor, num_tables, search_range, entry_selector, range_shift)

    # Tables go back in the order their data had in the WOFF file, which is the original order.
    data_start = 12 + 16 * num_tables
    placed = {}
    body = bytearray()
    for tag, _offset, orig_sum, data in sorted(entries, key=lambda e: e[1]):
        placed[tag] = (data_start + len(body), len(data), orig_sum)
        body += data
        body += b"\0" * ((4 - len(data) % 4) % 4)

    directory = b"".join(struct.pack(">4sIII", tag, placed[tag][2], placed[tag][0], placed[tag][1])
                         for tag in tags)
    sfnt = header + directory + bytes(body)

    if len(sfnt) != total_sfnt_size:
        raise ValueError("decoded font is %d bytes, the WOFF header declares %d" % (len(sfnt), total_sfnt_size))
    if checksum(sfnt) != SFNT_MAGIC:
        raise ValueError("decoded font fails the whole-font checksum")
    return sfnt


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        sfnt = decode(f.read())
    with open(argv[2], "wb") as f:
        f.write(sfnt)
    print("%s: %d bytes" % (argv[2], len(sfnt)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
