# For a scene that is one flat, open surface facing up (a model of a single square imported with
# --no-ground and --light-data, then baked by cycles_reference.py): every covered texel's
# irradiance from the formulas of tools/bake/README.md ("The light model": sun, sky and the
# scene's own lights, nothing in the way, nothing to bounce off) against ours and Cycles'.
#
#   python3 plane_check.py SCENE_DIR [NAME ...]     (NAME: Cycles' results, default cycles cycles2)
import json
import math
import os
import sys

import numpy as np


def texel_positions(scene, info):
    size = info["lightmapSize"]
    corners = np.fromfile(os.path.join(scene, info["vertices"]), dtype="<f4").reshape(-1, 3, 3)
    uvs = np.fromfile(os.path.join(scene, info["lightmapCoords"]), dtype="<f4").reshape(-1, 3, 2) * size
    positions = np.full((size, size, 3), np.nan)
    ys, xs = np.mgrid[0:size, 0:size] + 0.5
    for triangle, (a, b, c) in zip(corners, uvs):
        area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if abs(area) < 1e-12:
            continue
        w0 = ((b[0] - xs) * (c[1] - ys) - (b[1] - ys) * (c[0] - xs)) / area
        w1 = ((c[0] - xs) * (a[1] - ys) - (c[1] - ys) * (a[0] - xs)) / area
        w2 = 1 - w0 - w1
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        positions[inside] = (w0[inside, None] * triangle[0] + w1[inside, None] * triangle[1] +
                             w2[inside, None] * triangle[2])
    return positions


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / max(edge1 - edge0, 1e-12), 0, 1)
    return t * t * (3 - 2 * t)


def formula(info, positions):
    irradiance = np.zeros(positions.shape)
    irradiance += np.array(info["skyIrradiance"]) + np.array(info["sunIrradiance"]) * max(info["sunDirection"][1], 0)
    for light in info["lights"]:
        intensity = np.array(light["intensity"])
        if light["kind"] == "directional":
            irradiance += intensity * max(0.0, -light["direction"][1])
            continue
        offset = np.array(light["position"]) - positions
        distance2 = (offset ** 2).sum(axis=-1)
        towards = offset / np.sqrt(distance2)[..., None]
        falloff = np.maximum(towards[..., 1], 0) / distance2
        if light["kind"] == "spot":
            cosine = -(towards * np.array(light["direction"])).sum(axis=-1)
            falloff *= np.maximum(cosine, 0) * smoothstep(math.cos(light["outerCone"]), math.cos(light["innerCone"]),
                                                          cosine)
        irradiance += intensity * falloff[..., None]
    return irradiance


def compare(values, expected, mask):
    relative = (values.mean(axis=-1) - expected.mean(axis=-1))[mask] / expected.mean(axis=-1)[mask]
    return "mean %.2f %%, p95 %.2f %%, bias %+.2f %%" % (100 * np.abs(relative).mean(),
                                                       100 * np.percentile(np.abs(relative), 95), 100 * relative.mean())


def main():
    scene = sys.argv[1]
    names = sys.argv[2:] or ["cycles", "cycles2"]
    with open(os.path.join(scene, "light.json")) as file:
        info = json.load(file)
    size = info["lightmapSize"]
    positions = texel_positions(scene, info)
    expected = formula(info, positions)
    lit = np.fromfile(os.path.join(scene, info["lit"]), dtype=np.uint8).reshape(size, size) == 1
    mask = lit & np.isfinite(positions[..., 0])
    ours = np.fromfile(os.path.join(scene, info["irradiance"]), dtype="<f4").reshape(size, size, 3)
    print("%d texels; ours against the formulas: %s" % (mask.sum(), compare(ours, expected, mask)))
    for name in names:
        path = os.path.join(scene, name + ".f32")
        if os.path.exists(path):
            cycles = np.fromfile(path, dtype="<f4").reshape(size, size, 3)
            baked = mask & (cycles.mean(axis=-1) > 0)
            print("%s against the formulas: %s" % (name, compare(cycles, expected, baked)))


main()
