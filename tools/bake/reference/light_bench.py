# The light section of the benchmarks: our bake against Cycles on the town, the room, the
# courtyard and an imported model with a lamp and a glowing lantern of its own (the sample house,
# `orsk-sample-house --lit`, imported with the default settings), for error and time on the same
# threads. Prints a Markdown table.
#
#   python3 tools/bake/reference/light_bench.py [--quick] [--threads N] [--bin build/bin] [--work DIR]
#                                               [--only town|room|courtyard|imported|ifc|duck ...]
#                                               [--reference town|room|courtyard|imported|ifc|duck=DIR ...]
#   python3 tools/bake/reference/light_bench.py --compare SCENE_DIR [OURS_DIR] [--model] [--worst N]
#
# --compare: one scene already baked with --light-data and given to cycles_reference.py with
# --seeds 2 --name reference; prints ours (OURS_DIR's bake of the same atlas, default SCENE_DIR's
# own) against it: mean, p95, the bias as a ratio of sums and as cycles_reference.py's signed mean,
# per base slot, the error by place (--model: the model without its ground too) and the reference's
# own error on the shadow-edge texels (half its seeds' difference); --worst N: the N shadow-edge
# texels furthest off, where they are, ours and both of Cycles' seeds.
#
# Per scene: Cycles converged (two seeds; their mean is the reference, their difference its noise),
# our bake at default and at high quality, and a ladder of short Cycles bakes whose error against
# the reference gives Cycles' time for our error (error falls as 1/sqrt(samples); time grows with
# samples). Times are the bakes' own: orsk-bake's wall time, Cycles' bake operator. With --work,
# Cycles' bakes are kept there and used again while the scene, its atlas and its light are the same.
# --reference SCENE=DIR takes that scene's converged reference from DIR (a scene given to
# cycles_reference.py with --seeds 2 --name reference) instead of baking one; DIR is only read, and
# its atlas and light must be those of this bake.
import argparse
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "cycles_reference.py")

# name, orsk-bake arguments, lightmap size, Cycles samples for the reference (quick run, full run)
SCENES = [
    ("town", ["--scene", "town"], 1024, (256, 1024)),
    ("room (window, sun 135,35)", ["--scene", "room"], 256, (1024, 4096)),
    ("courtyard (sun 135,12)", ["--scene", "courtyard", "--sun", "135,12"], 256, (512, 2048)),
    ("imported house (lamp, lantern)", ["--import", "{model}"], 1024, (256, 1024)),
    ("ifc house (assimp-testmodels)", ["--import", "{ifc}"], 1024, (256, 1024)),
    ("duck (assimp-testmodels)", ["--import", "{duck}"], 1024, (512, 2048)),
]
# Real models, from Debian's assimp-testmodels: measured when installed, never shipped.
IFC = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc"
DUCK = "/usr/share/assimp/models/Collada/duck.dae"
MODEL = "house-lit.gltf"  # written into the work directory by orsk-sample-house --lit
LADDER = (16, 32, 64, 128, 256)
HIGH_SAMPLES = 256


def run(argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), result.stdout[-2000:]))
    return result.stdout


def ours(binary, directory, arguments, size, samples, threads):
    os.makedirs(directory, exist_ok=True)
    start = time.monotonic()
    run([binary, "--out", directory, "--lightmap-size", str(size), "--samples", str(samples), "--threads", str(threads),
         "--light-data"] + arguments)
    return time.monotonic() - start


def cycles(directory, samples, seed, threads, name, seeds=1):
    output = run(["blender", "-b", "--factory-startup", "-P", SCRIPT, "--", directory, "--samples", str(samples),
                  "--seed", str(seed), "--threads", str(threads), "--name", name, "--seeds", str(seeds)])
    line = [l for l in output.splitlines() if l.startswith("REFERENCE ")][-1]
    return json.loads(line[len("REFERENCE "):])


def fingerprint(directory, info):
    # What Cycles' result depends on: the light and materials, the geometry and lightmap coordinates.
    digest = hashlib.sha256()
    for name in ("light.json", info["vertices"], info["normals"], info["lightmapCoords"], info["baseSlots"]):
        with open(os.path.join(directory, name), "rb") as file:
            digest.update(file.read())
    return digest.hexdigest()


def cached_cycles(directory, samples, seed, threads, name, seeds=1):
    with open(os.path.join(directory, "light.json")) as file:
        info = json.load(file)
    key = "%s %d %d %d %s" % (fingerprint(directory, info), samples, seed, seeds, name)
    cache = os.path.join(directory, name + ".cache.json")
    if os.path.exists(cache):
        with open(cache) as file:
            kept = json.load(file)
        if kept.get("key") == key:
            return kept["result"]
    result = cycles(directory, samples, seed, threads, name, seeds)
    with open(cache, "w") as file:
        json.dump({"key": key, "result": result}, file)
    return result


def given_reference(source, scene):
    # A reference is valid only for the atlas and light it was baked on: the fingerprint says so.
    with open(os.path.join(scene, "light.json")) as file:
        info = json.load(file)
    with open(os.path.join(source, "light.json")) as file:
        source_info = json.load(file)
    if fingerprint(source, source_info) != fingerprint(scene, info):
        sys.exit("light bench: %s was baked on another atlas or light than %s; bake a new reference" % (source, scene))
    for name in ("reference.f32", "reference2.f32", "reference.covered.i8"):
        shutil.copyfile(os.path.join(source, name), os.path.join(scene, name))
    size = info["lightmapSize"]
    first, second = (load(os.path.join(scene, name), size) for name in ("reference.f32", "reference2.f32"))
    covered = np.fromfile(os.path.join(scene, "reference.covered.i8"), dtype=np.int8).reshape(size, size) >= 0
    floor = error_floor(info)
    # As cycles_reference.py measures it: two seeds differ by sqrt(2) times the noise of one.
    noise = np.abs(second - first)[covered] / np.maximum(first[covered], floor) / math.sqrt(2)
    return {"cyclesNoise": {"mean": float(noise.mean()), "p95": float(np.percentile(noise, 95))}}


def error_floor(info):
    # 1 % of open ground's irradiance: the least a texel's error is taken relative to.
    return 0.01 * float(np.mean(np.array(info["skyIrradiance"]) +
                                np.array(info["sunIrradiance"]) * max(info["sunDirection"][1], 0)))


def load(path, size):
    return np.fromfile(path, dtype="<f4").reshape(size, size, 3).mean(axis=-1)


def error(values, reference, covered, floor):
    mask = covered >= 0
    relative = np.abs(values[mask] - reference[mask]) / np.maximum(reference[mask], floor)
    return float(relative.mean()), float(np.percentile(relative, 95))


def triangle_map(directory, info, size, chosen=None):
    """Per texel, the triangle (of those `chosen`, default all) whose lightmap triangle holds its
    centre, or -1; and the triangles' corners and lightmap corners (in texels)."""
    corners = np.fromfile(os.path.join(directory, info["vertices"]), dtype="<f4").reshape(-1, 3, 3)
    uvs = np.fromfile(os.path.join(directory, info["lightmapCoords"]), dtype="<f4").reshape(-1, 3, 2) * size
    found = np.full((size, size), -1, dtype=np.int64)
    for index in (np.nonzero(chosen(corners))[0] if chosen else range(len(uvs))):
        triangle = uvs[index]
        lo = np.clip(np.floor(triangle.min(axis=0) - 0.5).astype(int), 0, size - 1)
        hi = np.clip(np.ceil(triangle.max(axis=0) - 0.5).astype(int), 0, size - 1)
        xs, ys = np.meshgrid(np.arange(lo[0], hi[0] + 1) + 0.5, np.arange(lo[1], hi[1] + 1) + 0.5)
        a, b, c = triangle
        area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if abs(area) < 1e-9:
            continue
        w0 = ((b[0] - xs) * (c[1] - ys) - (b[1] - ys) * (c[0] - xs)) / area
        w1 = ((c[0] - xs) * (a[1] - ys) - (c[1] - ys) * (a[0] - xs)) / area
        inside = (w0 >= 0) & (w1 >= 0) & (1 - w0 - w1 >= 0)
        found[(ys[inside] - 0.5).astype(int), (xs[inside] - 0.5).astype(int)] = index
    return found, corners, uvs


def ground_map(directory, info, size):
    """Per texel, whether the triangle whose lightmap triangle holds its centre is the ground plane an
    imported model stands on (facing up, at or below the model's lowest point), as Cycles' script
    labels texels."""
    def ground(corners):
        heights = corners[:, :, 1]
        lowest = heights.max(axis=1) <= heights.min() + 1e-3
        return lowest & (np.cross(corners[:, 2] - corners[:, 0], corners[:, 1] - corners[:, 0])[:, 1] > 0)
    return triangle_map(directory, info, size, ground)[0] >= 0


def texel_points(triangles, corners, uvs, ys, xs):
    """The world point under the centre of each texel (ys[i], xs[i]), on its triangle from
    triangle_map (which must hold one there)."""
    t = triangles[ys, xs]
    a, b, c = uvs[t, 0], uvs[t, 1], uvs[t, 2]
    det = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])
    px, py = xs + 0.5 - a[:, 0], ys + 0.5 - a[:, 1]
    u = (px * (c[:, 1] - a[:, 1]) - py * (c[:, 0] - a[:, 0])) / det
    v = (py * (b[:, 0] - a[:, 0]) - px * (b[:, 1] - a[:, 1])) / det
    return corners[t, 0] + u[:, None] * (corners[t, 1] - corners[t, 0]) + v[:, None] * (corners[t, 2] - corners[t, 0])


def contact_map(directory, info, size, reach=3):
    """Per texel, whether it lies where the ground meets what stands on it: within `reach` texels
    (of the median size of a texel on what stands there) of a point on an edge of a standing surface
    at the ground's level, the ground's texels and the standing surfaces' alike. The ground is the
    level of the most up-facing flat area (an imported model's ground plane, the town's streets)."""
    triangles, corners, uvs = triangle_map(directory, info, size)
    heights = corners[:, :, 1]
    normals = np.cross(corners[:, 2] - corners[:, 0], corners[:, 1] - corners[:, 0])
    flat = (normals[:, 1] > 0) & (heights.max(axis=1) - heights.min(axis=1) < 1e-3)
    levels, which = np.unique(np.round(heights.min(axis=1)[flat], 3), return_inverse=True)
    if not len(levels):
        return np.zeros((size, size), dtype=bool)
    level = levels[np.argmax(np.bincount(which, weights=0.5 * np.linalg.norm(normals[flat], axis=1)))]
    ground = flat & (np.abs(heights.min(axis=1) - level) < 1e-3)
    ys, xs = np.nonzero(triangles >= 0)
    t = triangles[ys, xs]
    points = texel_points(triangles, corners, uvs, ys, xs)
    world = 0.5 * np.linalg.norm(normals, axis=1)
    texel = 0.5 * np.abs((uvs[:, 1, 0] - uvs[:, 0, 0]) * (uvs[:, 2, 1] - uvs[:, 0, 1]) -
                         (uvs[:, 2, 0] - uvs[:, 0, 0]) * (uvs[:, 1, 1] - uvs[:, 0, 1]))
    standing = ~ground[t]
    if not standing.any() or not ground.any():
        return np.zeros((size, size), dtype=bool)
    with np.errstate(invalid="ignore", divide="ignore"):
        scale = np.sqrt(world / texel)
    radius = reach * float(np.nanmedian(scale[t[standing]]))
    # Points every half cell along the standing triangles' edges, those at the ground's level.
    near = ~ground & (heights.min(axis=1) <= level + radius)
    touches = []
    for i, j in ((0, 1), (1, 2), (2, 0)):
        start, end = corners[near, i], corners[near, j]
        steps = np.maximum(1, np.ceil(np.linalg.norm(end - start, axis=1) / (radius / 4)).astype(int))
        for k in np.unique(steps):
            chosen = steps == k
            f = np.linspace(0, 1, k + 1)[None, :, None]
            touches.append((start[chosen, None] + f * (end[chosen, None] - start[chosen, None])).reshape(-1, 3))
    touches = np.concatenate(touches) if touches else np.zeros((0, 3))
    touches = touches[touches[:, 1] <= level + radius / 4]
    found = np.zeros((size, size), dtype=bool)
    if not len(touches):
        return found
    # On a grid of half the radius over the ground, the cells within the radius of a touch.
    cell = radius / 2
    low = points[:, [0, 2]].min(axis=0) - radius
    cells = np.ceil((points[:, [0, 2]].max(axis=0) + radius - low) / cell).astype(int) + 1
    marked = np.zeros(cells, dtype=bool)
    at = np.floor((touches[:, [0, 2]] - low) / cell).astype(int)
    for dx in range(-2, 3):
        for dz in range(-2, 3):
            if dx * dx + dz * dz <= 5:
                marked[np.clip(at[:, 0] + dx, 0, cells[0] - 1), np.clip(at[:, 1] + dz, 0, cells[1] - 1)] = True
    where = np.floor((points[:, [0, 2]] - low) / cell).astype(int)
    inside = marked[where[:, 0], where[:, 1]] & (~standing | (points[:, 1] <= level + radius))
    found[ys[inside], xs[inside]] = True
    return found


def places(values, reference, covered, lit, floor, model_only=None, contact=None):
    """The error by place. Chart edge: a lit texel beside one that is not (4-neighbours). Shadow edge:
    elsewhere, where the reference's lit and baked 3 x 3 round the texel spans more than 1.5 times (a sun
    shadow's edge, most of them, or a crease). Dark: where Cycles sees no light (under 1 % of open
    ground's irradiance); "lit there" counts those where ours is over 4 % of it. Elsewhere: the rest."""
    size = values.shape[0]
    mask = covered >= 0
    relative = np.abs(values - reference) / np.maximum(reference, floor)
    signed = (values - reference) / np.maximum(reference, floor)
    lit = lit == 1
    padded = np.pad(lit, 1)
    edge = lit & ~(padded[:-2, 1:-1] & padded[2:, 1:-1] & padded[1:-1, :-2] & padded[1:-1, 2:])
    # Only what Cycles baked: a texel it left alone holds its fill, not a reference value (beside a
    # thin chart's texels that fill made a step of every neighbour).
    ref = np.pad(np.where(lit & mask, reference, np.nan), 1, constant_values=np.nan)
    window = np.stack([ref[1 + dy:1 + dy + size, 1 + dx:1 + dx + size] for dy in (-1, 0, 1) for dx in (-1, 0, 1)])
    with np.errstate(invalid="ignore", divide="ignore"):
        span = np.nanmax(window, axis=0) / np.maximum(np.nanmin(window, axis=0), floor)
    dark = reference < floor
    shadow = ~edge & ~dark & (span > 1.5)
    rest = ~edge & ~dark & ~shadow

    def part(where):
        where = where & mask
        if not where.any():
            return {"share": 0.0, "mean": float("nan"), "bias": float("nan"), "p95": float("nan")}
        return {"share": float(where.sum() / mask.sum()), "mean": float(relative[where].mean()),
                "p95": float(np.percentile(relative[where], 95)), "bias": float(signed[where].mean())}

    result = {"shadow edge": part(shadow), "chart edge": part(edge), "elsewhere": part(rest),
              "dark": part(dark), "lit where Cycles sees none": int((dark & mask & (values > 4 * floor)).sum()),
              "bias": float((values[mask] - reference[mask]).sum() / reference[mask].sum()),
              "shadow edge texels": shadow & mask, "relative": relative}
    if model_only is not None:
        result["model alone"] = part(model_only)
    if contact is not None:
        result["contact"] = part(contact & ~dark)
    return result


def percent(value):
    return "%.1f %%" % (100 * value)


def percent2(value):
    return "%.2f %%" % (100 * value)


def compare(scene, ours_dir, model, worst=0):
    with open(os.path.join(scene, "light.json")) as file:
        info = json.load(file)
    size = info["lightmapSize"]
    reference = (load(os.path.join(scene, "reference.f32"), size) + load(os.path.join(scene, "reference2.f32"), size)) / 2
    covered = np.fromfile(os.path.join(scene, "reference.covered.i8"), dtype=np.int8).reshape(size, size)
    lit = np.fromfile(os.path.join(ours_dir, "lit.u8"), dtype=np.uint8).reshape(size, size)
    covered = np.where(lit == 1, covered, -1)
    values = load(os.path.join(ours_dir, "irradiance.f32"), size)
    floor = error_floor(info)
    mean, p95 = error(values, reference, covered, floor)
    signed = (values - reference) / np.maximum(reference, floor)
    found = places(values, reference, covered, lit, floor, ~ground_map(scene, info, size) if model else None,
                   contact_map(scene, info, size))
    slots = ", ".join("%s %+.2f %% / %+.2f %%" % (name, 100 * (values[covered == k] - reference[covered == k]).sum() /
                                                 reference[covered == k].sum(), 100 * signed[covered == k].mean())
                      for k, name in enumerate(("wall", "ground", "roof")) if (covered == k).any())
    print("mean %s, p95 %s; bias %+.2f %% (sums) / %+.2f %% (signed mean); by slot, sums / signed mean: %s" % (
        percent2(mean), percent2(p95), 100 * found["bias"], 100 * signed[covered >= 0].mean(), slots))
    for key in ("model alone", "shadow edge", "chart edge", "elsewhere", "dark", "contact"):
        if key in found:
            value = found[key]
            print("  %s: %s / %s (%s of texels, bias %+.2f %%)%s" % (
                key, percent2(value["mean"]), percent2(value["p95"]), percent2(value["share"]), 100 * value["bias"],
                ", also in the places above" if key == "contact" else ""))
    print("  texels lit where Cycles sees none: %d" % found["lit where Cycles sees none"])
    # What a bake equal to the truth would score there: the mean of the seeds is off the truth
    # by about half their difference.
    first = load(os.path.join(scene, "reference.f32"), size)
    second = load(os.path.join(scene, "reference2.f32"), size)
    edges = found["shadow edge texels"]
    own = np.abs(first - second)[edges] / 2 / np.maximum(reference[edges], floor)
    print("  the reference's own error on the shadow-edge texels (half its seeds' difference): %s mean, %s p95" % (
        percent2(own.mean()), percent2(np.percentile(own, 95))))
    if worst:
        # The shadow-edge texels furthest off, each with the point under its centre (y up) and both seeds.
        triangles, corners, uvs = triangle_map(scene, info, size)
        ys, xs = np.nonzero(found["shadow edge texels"])
        print("  worst shadow-edge texels: x y, ours, Cycles (its seeds), relative, triangle, the point under the centre")
        for i in np.argsort(-found["relative"][ys, xs])[:worst]:
            x, y, t = xs[i], ys[i], triangles[ys[i], xs[i]]
            where = "-"
            if t >= 0:
                where = "(%.2f, %.2f, %.2f)" % tuple(texel_points(triangles, corners, uvs, np.array([y]), np.array([x]))[0])
            print("    %d %d, %.4f, %.4f (%.4f, %.4f), %+.2f, %d, %s" % (x, y, values[y, x], reference[y, x], first[y, x],
                                                                  second[y, x], signed[y, x], t, where))


def main():
    if "--compare" in sys.argv:
        parser = argparse.ArgumentParser()
        parser.add_argument("--compare", nargs="+", metavar="DIR")
        parser.add_argument("--model", action="store_true")
        parser.add_argument("--worst", type=int, default=0, help="list this many of the worst shadow-edge texels")
        args = parser.parse_args()
        compare(args.compare[0], args.compare[1] if len(args.compare) > 1 else args.compare[0], args.model, args.worst)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="a quarter of the reference samples")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--work", default=None, help="where the bakes go and stay (default: a new temporary directory)")
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "..", "..", "build", "bin"))
    parser.add_argument("--only", action="append", default=None,
                        help="a scene by the first word of its name (town, room, courtyard, imported, ifc, duck); may repeat")
    parser.add_argument("--reference", action="append", default=[], metavar="SCENE=DIR",
                        help="that scene's converged reference from DIR (read only) instead of a new one; may repeat")
    args = parser.parse_args()
    if any("=" not in item for item in args.reference):
        parser.error("--reference takes SCENE=DIR")
    references = dict(item.split("=", 1) for item in args.reference)
    binary = os.path.join(args.bin, "orsk-bake")
    rows, place_rows = [], []
    work = args.work or tempfile.mkdtemp(prefix="orsk-light-bench-")
    os.makedirs(work, exist_ok=True)
    model = os.path.join(work, MODEL)
    run([os.path.join(args.bin, "orsk-sample-house"), "--lit", model])
    for name, given, size, reference_samples in SCENES:
        if args.only and name.split()[0] not in args.only:
            continue
        missing = [path for key, path in (("{ifc}", IFC), ("{duck}", DUCK)) if key in given and not os.path.exists(path)]
        if missing:
            print("light bench: %s skipped, %s not installed" % (name, missing[0]), file=sys.stderr)
            continue
        arguments = [argument.replace("{model}", model).replace("{ifc}", IFC).replace("{duck}", DUCK) for argument in given]
        samples = reference_samples[0 if args.quick else 1]
        scene = os.path.join(work, name.split()[0])
        high = scene + "-high"
        default_seconds = ours(binary, scene, arguments, size, 64, args.threads)
        # Before the long bakes: a given reference is refused at once if it does not fit.
        if name.split()[0] in references:
            converged = given_reference(references[name.split()[0]], scene)
        else:
            converged = cached_cycles(scene, samples, 1, args.threads, "reference", seeds=2)
        high_seconds = ours(binary, high, arguments, size, HIGH_SAMPLES, args.threads)
        reference = (load(os.path.join(scene, "reference.f32"), size) + load(os.path.join(scene, "reference2.f32"), size)) / 2
        covered = np.fromfile(os.path.join(scene, "reference.covered.i8"), dtype=np.int8).reshape(size, size)
        lit = np.fromfile(os.path.join(scene, "lit.u8"), dtype=np.uint8).reshape(size, size)
        covered = np.where(lit == 1, covered, -1)
        with open(os.path.join(scene, "light.json")) as file:
            info = json.load(file)
        floor = error_floor(info)
        default_error = error(load(os.path.join(scene, "irradiance.f32"), size), reference, covered, floor)
        high_error = error(load(os.path.join(high, "irradiance.f32"), size), reference, covered, floor)
        # Open ground: ground texels that get at least 90 % of what flat ground in the open gets.
        ground = (covered == 1) & (reference >= 0.9 * floor / 0.01)
        ground_bias = float((load(os.path.join(scene, "irradiance.f32"), size)[ground] - reference[ground]).mean() /
                            reference[ground].mean()) if ground.any() else float("nan")
        model_only = None
        if "--import" in arguments:
            model_only = ~ground_map(scene, info, size)
        contact = contact_map(scene, info, size)
        for label, directory in (("default", scene), ("high", high)):
            found = places(load(os.path.join(directory, "irradiance.f32"), size), reference, covered, lit, floor, model_only,
                           contact)

            def cell(key):
                value = found.get(key)
                if value is None:
                    return "–"
                return "%s / %s (%s of texels, bias %+.1f %%)" % (percent(value["mean"]), percent(value["p95"]),
                                                                 percent(value["share"]), 100 * value["bias"])
            place_rows.append([name, label, cell("model alone"), cell("shadow edge"), cell("chart edge"), cell("elsewhere"),
                               cell("contact"), "%d" % found["lit where Cycles sees none"], "%+.2f %%" % (100 * found["bias"])])
        ladder = []
        for rung in LADDER:
            result = cached_cycles(scene, rung, 7, args.threads, "ladder%d" % rung)
            ladder.append((rung, result["cyclesSeconds"],
                           error(load(os.path.join(scene, "ladder%d.f32" % rung), size), reference, covered, floor)[0]))

        def cycles_time_for(target):
            # Cycles' mean error falls as 1/sqrt(samples) (until the reference's own noise): scale from
            # the ladder's rung nearest the target, and its seconds per sample.
            rung, seconds, measured = min(ladder, key=lambda item: abs(math.log(item[2] / target)))
            needed = rung * (measured / target) ** 2
            return seconds / rung * needed, needed

        default_cycles, default_needed = cycles_time_for(default_error[0])
        high_cycles, high_needed = cycles_time_for(high_error[0])
        noise = converged.get("cyclesNoise", {})
        rows.append([name, "%d²" % size,
                     "%s; noise %s mean, %s p95" % (
                         references[name.split()[0]] if name.split()[0] in references else
                         "%d spp, %.1f s" % (samples, converged["cyclesSeconds"]),
                         percent(noise.get("mean", float("nan"))), percent(noise.get("p95", float("nan")))),
                     "%.2f s" % default_seconds, "%s / %s" % (percent(default_error[0]), percent(default_error[1])),
                     "%+.2f %%" % (100 * ground_bias),
                     "%.1f s (%.0f spp)" % (default_cycles, default_needed), "%.0f×" % (default_cycles / default_seconds),
                     "%.2f s" % high_seconds, "%s / %s" % (percent(high_error[0]), percent(high_error[1])),
                     "%.1f s (%.0f spp)" % (high_cycles, high_needed), "%.0f×" % (high_cycles / high_seconds)])
        print("light bench: %s done" % name, file=sys.stderr, flush=True)
    header = ["scene", "lightmap", "Cycles reference", "ours, default (64)", "error mean / p95", "open-ground bias",
              "Cycles for that error", "faster", "ours, high (%d)" % HIGH_SAMPLES, "error mean / p95",
              "Cycles for that error", "faster"]
    print("Threads: %d on both sides; %s; Blender %s." % (
        args.threads, "quick run" if args.quick else "full run",
        run(["blender", "--version"]).splitlines()[0].split()[-1]))
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    header = ["scene", "ours", "model alone (ground left out)", "shadow edge", "chart edge", "elsewhere",
              "contact (also in the others)", "texels lit where Cycles sees none", "bias"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in place_rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
