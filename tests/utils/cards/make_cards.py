#!/usr/bin/env python3
"""Card fixtures the way other tools write them, and a reader of written cards.

    make_cards.py write <folder>   writes the fixture files into the folder
    make_cards.py read <png>       prints the card of the file's "ccv3" text chunk (Base64 JSON)

The PNGs are drawn with PIL; card chunks are placed by hand where a tool would put them
(some after the image data), with their CRCs.
"""
import base64
import io
import json
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, PngImagePlugin


def b64(card):
    return base64.b64encode(json.dumps(card, ensure_ascii=False).encode("utf-8")).decode("ascii")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def text_chunk(keyword, text):
    return chunk(b"tEXt", keyword.encode("latin-1") + b"\0" + text.encode("latin-1"))


def picture(size=(24, 16), colour=(40, 120, 160), exif=None):
    out = io.BytesIO()
    options = {"exif": exif} if exif is not None else {}
    Image.new("RGB", size, colour).save(out, "PNG", **options)
    return out.getvalue()


def chunks_of(png):
    pos, out = 8, []
    while pos + 8 <= len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        out.append((kind, png[pos:pos + 12 + length]))
        pos += 12 + length
    return out


def with_chunks(png, before_idat=(), after_idat=()):
    """The picture with extra chunks before its first IDAT and after its last one."""
    parts = chunks_of(png)
    kinds = [k for k, _ in parts]
    first = kinds.index(b"IDAT")
    last = len(kinds) - 1 - kinds[::-1].index(b"IDAT")
    body = b"".join(raw for _, raw in parts[:first]) + b"".join(before_idat)
    body += b"".join(raw for _, raw in parts[first:last + 1]) + b"".join(after_idat)
    body += b"".join(raw for _, raw in parts[last + 1:])
    return png[:8] + body


def v2(name, **fields):
    data = {"name": name, "description": "", "personality": "", "scenario": "", "first_mes": "",
            "mes_example": "", "creator_notes": "", "system_prompt": "", "post_history_instructions": "",
            "alternate_greetings": [], "tags": [], "creator": "", "character_version": "", "extensions": {}}
    data.update(fields)
    return {"spec": "chara_card_v2", "spec_version": "2.0", "data": data}


def write(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)

    # A V2 card after the image data, the V1 fields mirrored on top, as a popular editor writes.
    mira = v2("米拉", description="A forest keeper.", personality="calm", scenario="The glade.",
              first_mes="Hello.", mes_example="<START>", creator_notes="Notes by Ann.",
              system_prompt="Stay in character.", post_history_instructions="Be brief.",
              alternate_greetings=["g1", "g2"], tags=["fantasy"], creator="Ann",
              extensions={"talkativeness": "0.5", "depth_prompt": {"prompt": "", "depth": 4}})
    flat = {k: mira["data"][k] for k in ("name", "description", "personality", "scenario", "first_mes", "mes_example")}
    (folder / "v2_chara.png").write_bytes(with_chunks(picture(), after_idat=[text_chunk("chara", b64({**flat, **mira}))]))

    old = v2("Old", description="old card")
    new = {"spec": "chara_card_v3", "spec_version": "3.0",
           "data": {**v2("New", description="new card")["data"], "assets": [{"type": "icon", "uri": "ccdefault:", "name": "main", "ext": "png"}],
                    "group_only_greetings": [], "nickname": "N"}}
    (folder / "v3_both.png").write_bytes(
        with_chunks(picture(), after_idat=[text_chunk("chara", b64(old)), text_chunk("ccv3", b64(new))]))

    broken = v2("Broken V3", description="read as V2", creator_notes="V2 notes")
    (folder / "v3_broken.png").write_bytes(
        with_chunks(picture(), after_idat=[text_chunk("ccv3", "!!not base64!!"), text_chunk("chara", b64(broken))]))

    persona = v2("Persona", description="found by its keyword")
    (folder / "persona_keyword.png").write_bytes(with_chunks(picture(), before_idat=[text_chunk("my_persona_x", b64(persona))]))

    exif = Image.Exif()
    exif[0x010E] = "persona: x"  # ImageDescription: mentions a card, decodes as none
    exif_card = v2("Exif Neighbour", description="the chara chunk wins")
    (folder / "exif_chara.png").write_bytes(with_chunks(picture(exif=exif), after_idat=[text_chunk("chara", b64(exif_card))]))

    (folder / "plain.png").write_bytes(picture())
    jpeg = io.BytesIO()
    Image.new("RGB", (24, 16), (200, 40, 40)).save(jpeg, "JPEG")
    (folder / "jpeg_bytes.png").write_bytes(jpeg.getvalue())

    (folder / "v1_flat.json").write_text(json.dumps({"name": "Flat", "description": "flat desc", "personality": "p",
                                                     "scenario": "s", "first_mes": "hi", "mes_example": "ex"}), "utf-8")
    (folder / "legacy.json").write_text(json.dumps({"char_name": "Legacy", "char_persona": "old style",
                                                    "world_scenario": "w", "char_greeting": "g"}), "utf-8")
    (folder / "list.json").write_text(json.dumps([v2("In a list")]), "utf-8")
    bom = json.dumps(v2("Bom", description="line one\r\nline two"), ensure_ascii=False, indent=2).replace("\n", "\r\n")
    (folder / "v2_bom_crlf.json").write_bytes(b"\xef\xbb\xbf" + bom.encode("utf-8"))

    book = v2("Mira", description="keeper", character_book={
        "name": "Mira's lore", "scan_depth": 4, "extensions": {},
        "entries": [
            {"keys": ["forest", "glade"], "content": "{{char}} guards the glade.", "enabled": True, "insertion_order": 0},
            {"keys": ["river"], "content": "The river is cold.", "insertion_order": 1},
            {"keys": None, "content": "Always true.", "enabled": True},
            {"keys": ["secret"], "content": "Hidden.", "enabled": False},
        ]})
    (folder / "book.png").write_bytes(with_chunks(picture(), after_idat=[text_chunk("chara", b64(book))]))


def read(path):
    image = Image.open(path)
    image.load()
    text = image.text["ccv3"]
    print(json.dumps(json.loads(base64.b64decode(text, validate=True).decode("utf-8")), ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "read"):
        sys.exit(__doc__)
    (write if sys.argv[1] == "write" else read)(sys.argv[2])
