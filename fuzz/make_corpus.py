#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: small valid and nearly valid inputs made here."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def geometry_seed(slots, lightmap_slots, shares=None):
    n = len(slots)
    files = [
        b"".join(struct.pack("<3f", float(i), float(i % 3), 0.0) for i in range(n)),
        b"".join(struct.pack("<3f", -1.0, 0.0, 0.0) for _ in range(n)),
        b"".join(struct.pack("<4f", 0.2, 0.1, 0.0, 0.5) for _ in range(n)),
        b"".join(struct.pack("<2f", i / 7.0, 1 - i / 7.0) for i in range(n)),
        b"".join(struct.pack("<i", s) for s in slots),
        b"".join(struct.pack("<2f", 1 - i / 7.0, i / 7.0) for i in range(n)),
        b"".join(struct.pack("<i", s) for s in lightmap_slots),
    ]
    body = b"".join(files)
    if shares is None:
        # Shares proportional to each file's length, as the fuzz target splits its input.
        shares = [max(1, round(255 * len(f) / len(body))) for f in files]
    return bytes(shares) + body


def tga(width, height, depth, image_type, pixels, id_length=0):
    header = struct.pack("<BBB5sHHhhBB", id_length, 0, image_type, b"\0" * 5, 0, 0, width, height, depth, 0)
    return header + pixels


# The import target's first byte picks the format (see import_fuzz.cpp).
IMPORT_FORMATS = ["glb", "gltf", "obj", "dae", "ply", "stl", "fbx", "3ds", "off", "ifc"]


def model(fmt, text):
    data = text.encode() if isinstance(text, str) else text
    return bytes([IMPORT_FORMATS.index(fmt)]) + data


def gltf_triangle(with_image):
    import base64
    import json
    positions = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    uvs = struct.pack("<6f", 0, 0, 2, 0, 0, 2)
    indices = struct.pack("<3I", 0, 1, 2)
    buffer = positions + uvs + indices
    doc = {
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1]}],
        "nodes": [{"mesh": 0, "scale": [2, 2, 2]},
                  {"translation": [0, 1, 1], "extensions": {"KHR_lights_punctual": {"light": 0}}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.2, 1]}, "doubleSided": True,
                       "emissiveFactor": [0.1, 0, 0]}],
        "buffers": [{"byteLength": len(buffer),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(buffer).decode()}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24},
                        {"buffer": 0, "byteOffset": 60, "byteLength": 12}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"},
                      {"bufferView": 2, "componentType": 5125, "count": 3, "type": "SCALAR"}],
        "extensionsUsed": ["KHR_lights_punctual"],
        "extensions": {"KHR_lights_punctual": {"lights": [{"type": "point", "intensity": 10}]}},
    }
    if with_image:
        # A 1 x 1 BMP inside the file.
        bmp = (b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0)
               + bytes([10, 200, 30, 0]))
        doc["images"] = [{"uri": "data:image/bmp;base64," + base64.b64encode(bmp).decode()}]
        doc["textures"] = [{"source": 0}]
        doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {"index": 0}
    return json.dumps(doc)


def main():
    save("geometry", "one-batch", geometry_seed([0] * 6, [0] * 6))
    save("geometry", "two-batches", geometry_seed([0] * 6 + [1] * 3, [0] * 9))
    save("geometry", "many-runs", geometry_seed([0, 1] * 6, [0, 1, 2] * 4))
    save("geometry", "out-of-range", geometry_seed([300, -5, 0, 0, 7, 7], [9, -1, 0, 0, 0, 0]))
    save("geometry", "missing-files", geometry_seed([0] * 3, [0] * 3, shares=[255, 0, 0, 0, 0, 0, 0]))
    save("tga", "rgb24-4x4", tga(4, 4, 24, 2, bytes(range(48))))
    save("tga", "rgba32-2x2", tga(2, 2, 32, 2, bytes(range(16))))
    save("tga", "grey8-3x3", tga(3, 3, 8, 3, bytes(range(9))))
    save("tga", "grey16-2x2", tga(2, 2, 16, 3, bytes(range(8))))
    save("tga", "rgb16-2x2", tga(2, 2, 16, 2, bytes(range(8))))
    save("tga", "rgb15-2x2", tga(2, 2, 15, 2, bytes(range(8))))
    save("tga", "with-id", tga(2, 2, 24, 2, bytes(range(15)), id_length=3))
    save("tga", "short-pixels", tga(8, 8, 24, 2, bytes(10)))
    save("tga", "rle", tga(2, 2, 24, 10, bytes(12)))
    save("tga", "huge", tga(32767, 32767, 32, 2, b""))
    save("tga", "negative", tga(-4, 4, 24, 2, bytes(48)))
    save("tga", "depth-odd", tga(2, 2, 12, 2, bytes(8)))
    save("import", "gltf-triangle", model("gltf", gltf_triangle(False)))
    save("import", "gltf-textured", model("gltf", gltf_triangle(True)))
    save("import", "obj-quad", model("obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 3 0\nvt 3 3\nvt 0 3\n"
                                          "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\nl 1 3\np 2\n"))
    save("import", "obj-degenerate", model("obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 nan 0\nf 1 2 3\nf 1 2 4\n"))
    save("import", "ply-triangle", model("ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                              "property float y\nproperty float z\nelement face 1\n"
                                              "property list uchar int vertex_indices\nend_header\n"
                                              "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"))
    save("import", "stl-triangle", model("stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                              "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n"))
    # A flat fan of triangles round one corner: every triangle meets every other at the middle,
    # which once made the charts' overlap test quadratic.
    fan = ["v 0 0 0"]
    sides = 2000
    for i in range(sides + 1):
        a = 2 * math.pi * i / sides
        fan.append("v %.6f %.6f 0" % (math.cos(a), math.sin(a)))
    fan += ["f 1 %d %d" % (i + 2, i + 3) for i in range(sides)]
    save("import", "obj-fan", model("obj", "\n".join(fan) + "\n"))
    save("import", "off-square", model("off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"))
    save("import", "dae-triangle", model("dae", """<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><up_axis>Z_UP</up_axis></asset>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 1</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>
"""))


if __name__ == "__main__":
    main()
