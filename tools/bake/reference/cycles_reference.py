# Bakes a scene orsk-bake wrote (with --light-data) in Blender's Cycles and compares it with ours.
#
#   blender -b --factory-startup -P cycles_reference.py -- SCENE_DIR [--samples N] [--seed S]
#           [--seeds K] [--threads T] [--out DIR] [--name NAME]
#
# The light model is the one in tools/bake/README.md ("The light model"): sun disc, sky dome
# (0.7 + 0.6 z) above the horizon and an even radiance below it, Lambertian surfaces whose back
# faces are opaque black, the scene's own point, spot and directional lights as hard-edged lamps,
# emitting materials, the same number of diffuse bounces. Prints one JSON line: Cycles' time,
# the relative error of our irradiance over the texels that triangles cover (mean, p95, overall and
# per base slot) and, with --seeds 2, Cycles' own noise. Writes NAME.f32 (Cycles' irradiance, as
# irradiance.f32), NAME2.f32 with --seeds 2, NAME.covered.i8 (per texel the base slot of what
# Cycles baked, or -1) and difference.png.
import argparse
import json
import math
import os
import sys
import time

import bpy
import numpy as np
from mathutils import Vector

SKY_CONSTANT, SKY_SLOPE, SKY_NORM = 0.7, 0.6, 1.1  # README: L = E_sky / (1.1 pi) (0.7 + 0.6 z)
SLOT_NAMES = ["wall", "ground", "roof"]
UNBAKED = -1.0  # the bake target's fill


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="cycles_reference.py")
    parser.add_argument("scene")
    parser.add_argument("--samples", type=int, default=1024)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seeds", type=int, default=1, help="2: bake twice to measure Cycles' own noise")
    parser.add_argument("--threads", type=int, default=0, help="0: every core")
    parser.add_argument("--out", default=None, help="where the results go (default SCENE)")
    parser.add_argument("--name", default="cycles", help="file name of Cycles' irradiance, without .f32")
    parser.add_argument("--floor", type=float, default=0.01,
                        help="relative errors are taken against max(reference, floor x open ground)")
    return parser.parse_args(argv)


def to_blender(v):
    # The baker's y is up; Blender's z is. A rotation, not a mirror: (x, y, z) -> (x, -z, y).
    return np.stack([v[..., 0], -v[..., 2], v[..., 1]], axis=-1)


def load(scene_dir, info):
    def floats(name, width):
        return np.fromfile(os.path.join(scene_dir, name), dtype="<f4").reshape(-1, width)

    positions = to_blender(floats(info["vertices"], 3))
    normals = to_blender(floats(info["normals"], 3))
    uvs = floats(info["lightmapCoords"], 2)
    slots = np.fromfile(os.path.join(scene_dir, info["baseSlots"]), dtype="<i4")
    return positions, normals, uvs, slots


def build_mesh(positions, normals, uvs, info):
    count = len(positions) // 3
    # Our triangles are clockwise seen from outside; reversed, Blender's normal points out.
    order = np.arange(3 * count).reshape(-1, 3)[:, [0, 2, 1]].reshape(-1)
    mesh = bpy.data.meshes.new("scene")
    mesh.vertices.add(3 * count)
    mesh.vertices.foreach_set("co", positions.reshape(-1).astype(np.float32))
    mesh.loops.add(3 * count)
    mesh.loops.foreach_set("vertex_index", order.astype(np.int32))
    mesh.polygons.add(count)
    mesh.polygons.foreach_set("loop_start", (3 * np.arange(count)).astype(np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(count, 3, dtype=np.int32))
    mesh.polygons.foreach_set("material_index", np.array(info["triangleMaterial"], dtype=np.int32))
    mesh.polygons.foreach_set("use_smooth", np.ones(count, dtype=bool))
    layer = mesh.uv_layers.new(name="lightmap")
    layer.data.foreach_set("uv", uvs[order].reshape(-1).astype(np.float32))
    mesh.update(calc_edges=True)
    mesh.validate(clean_customdata=False)
    mesh.use_auto_smooth = True
    mesh.normals_split_custom_set([tuple(n) for n in normals[order]])
    obj = bpy.data.objects.new("scene", mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def add_materials(obj, info, image):
    for index, given in enumerate(info["materials"]):
        material = bpy.data.materials.new("material%d" % index)
        material.use_nodes = True
        nodes, links = material.node_tree.nodes, material.node_tree.links
        nodes.clear()
        output = nodes.new("ShaderNodeOutputMaterial")
        diffuse = nodes.new("ShaderNodeBsdfDiffuse")
        diffuse.inputs["Color"].default_value = (*given["albedo"], 1)
        diffuse.inputs["Roughness"].default_value = 0
        surface = diffuse.outputs["BSDF"]
        if any(given["emission"]):
            emission = nodes.new("ShaderNodeEmission")
            emission.inputs["Color"].default_value = (*given["emission"], 1)
            emission.inputs["Strength"].default_value = 1
            add = nodes.new("ShaderNodeAddShader")
            links.new(surface, add.inputs[0])
            links.new(emission.outputs["Emission"], add.inputs[1])
            surface = add.outputs["Shader"]
        if not given["doubleSided"]:
            # A ray that meets a face from behind is inside a solid: opaque and black.
            black = nodes.new("ShaderNodeBsdfDiffuse")
            black.inputs["Color"].default_value = (0, 0, 0, 1)
            geometry = nodes.new("ShaderNodeNewGeometry")
            mix = nodes.new("ShaderNodeMixShader")
            links.new(geometry.outputs["Backfacing"], mix.inputs["Fac"])
            links.new(surface, mix.inputs[1])
            links.new(black.outputs["BSDF"], mix.inputs[2])
            surface = mix.outputs["Shader"]
        links.new(surface, output.inputs["Surface"])
        target = nodes.new("ShaderNodeTexImage")
        target.image = image
        nodes.active = target
        obj.data.materials.append(material)


def add_world(info):
    world = bpy.data.worlds.new("sky")
    bpy.context.scene.world = world
    world.use_nodes = True
    nodes, links = world.node_tree.nodes, world.node_tree.links
    nodes.clear()
    output = nodes.new("ShaderNodeOutputWorld")
    coords = nodes.new("ShaderNodeTexCoord")  # in the world, Generated is the ray's direction
    normalize = nodes.new("ShaderNodeVectorMath")
    normalize.operation = "NORMALIZE"
    links.new(coords.outputs["Generated"], normalize.inputs[0])
    split = nodes.new("ShaderNodeSeparateXYZ")
    links.new(normalize.outputs["Vector"], split.inputs[0])
    height = nodes.new("ShaderNodeMath")
    height.operation = "MULTIPLY_ADD"
    links.new(split.outputs["Z"], height.inputs[0])
    height.inputs[1].default_value = SKY_SLOPE / (SKY_NORM * math.pi)
    height.inputs[2].default_value = SKY_CONSTANT / (SKY_NORM * math.pi)
    sky = nodes.new("ShaderNodeBackground")
    sky.inputs["Color"].default_value = (*info["skyIrradiance"], 1)
    links.new(height.outputs["Value"], sky.inputs["Strength"])
    below = nodes.new("ShaderNodeBackground")
    below.inputs["Color"].default_value = (*info["horizonRadiance"], 1)
    below.inputs["Strength"].default_value = 1
    under = nodes.new("ShaderNodeMath")
    under.operation = "LESS_THAN"
    links.new(split.outputs["Z"], under.inputs[0])
    under.inputs[1].default_value = 0
    mix = nodes.new("ShaderNodeMixShader")
    links.new(under.outputs["Value"], mix.inputs["Fac"])
    links.new(sky.outputs["Background"], mix.inputs[1])
    links.new(below.outputs["Background"], mix.inputs[2])
    links.new(mix.outputs["Shader"], output.inputs["Surface"])


def add_sun(info):
    light = bpy.data.lights.new("sun", "SUN")
    irradiance = info["sunIrradiance"]
    # Strength is irradiance at normal incidence (W/m^2), times the colour.
    light.energy = max(irradiance)
    light.color = [c / max(irradiance) for c in irradiance]
    light.angle = 2 * info["sunRadius"]
    sun = bpy.data.objects.new("sun", light)
    towards = Vector(to_blender(np.array(info["sunDirection"], dtype=np.float64)).tolist())
    # A sun shines along its -Z axis.
    sun.rotation_euler = towards.to_track_quat("Z", "Y").to_euler()
    bpy.context.scene.collection.objects.link(sun)


def aim(obj, travel):
    # A lamp shines along its -Z axis; `travel` is the way the light goes, in the baker's axes.
    towards = Vector(to_blender(-np.array(travel, dtype=np.float64)).tolist())
    obj.rotation_euler = towards.to_track_quat("Z", "Y").to_euler()


def add_lights(info):
    # The file's own lights, hard-edged (radius and angle 0) as ours are. Cycles gives a point or
    # spot lamp of power P the radiant intensity P / (4 pi) (a spot keeps the point's intensity
    # inside its cone), and a sun lamp of strength S the irradiance S at normal incidence.
    for index, given in enumerate(info["lights"]):
        kind = {"directional": "SUN", "point": "POINT", "spot": "SPOT"}[given["kind"]]
        light = bpy.data.lights.new("light%d" % index, kind)
        intensity = given["intensity"]
        strongest = max(max(intensity), 1e-30)
        light.color = [c / strongest for c in intensity]
        if kind == "SUN":
            light.energy = strongest
            light.angle = 0
        else:
            light.energy = 4 * math.pi * strongest
            light.shadow_soft_size = 0
        if kind == "SPOT":
            outer, inner = given["outerCone"], given["innerCone"]
            light.spot_size = 2 * outer
            # Cycles fades from cos(spot_size / 2) up to that plus (1 - cos(spot_size / 2)) spot_blend,
            # by the same smoothstep in the cosine as ours between cos(outer) and cos(inner).
            light.spot_blend = (math.cos(inner) - math.cos(outer)) / max(1 - math.cos(outer), 1e-12)
        obj = bpy.data.objects.new("light%d" % index, light)
        obj.location = to_blender(np.array(given["position"], dtype=np.float64)).tolist()
        if kind != "POINT":
            aim(obj, given["direction"])
        bpy.context.scene.collection.objects.link(obj)


def configure(info, samples, seed, threads):
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    cycles = scene.cycles
    cycles.device = "CPU"
    cycles.samples = samples
    cycles.seed = seed
    cycles.use_denoising = False  # Debian's Blender is built without a denoiser
    cycles.use_adaptive_sampling = False
    bounces = info["bounces"]
    cycles.max_bounces = bounces
    cycles.diffuse_bounces = bounces
    cycles.glossy_bounces = 0
    cycles.transmission_bounces = 0
    cycles.volume_bounces = 0
    cycles.transparent_max_bounces = 0
    cycles.sample_clamp_direct = 0
    cycles.sample_clamp_indirect = 0
    cycles.caustics_reflective = False
    cycles.caustics_refractive = False
    scene.render.threads_mode = "FIXED" if threads > 0 else "AUTO"
    if threads > 0:
        scene.render.threads = threads
    scene.render.bake.margin = 0
    # Texels the bake does not reach keep the image's fill, so Cycles' own rasteriser says which
    # texels the triangles cover.
    scene.render.bake.use_clear = False


def bake(obj, image, seed):
    bpy.context.scene.cycles.seed = seed
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    size = image.size[0]
    image.pixels.foreach_set(np.full(size * size * 4, UNBAKED, dtype=np.float32))
    start = time.monotonic()
    bpy.ops.object.bake(type="DIFFUSE", pass_filter={"DIRECT", "INDIRECT"}, margin=0, use_clear=False,
                        target="IMAGE_TEXTURES")
    seconds = time.monotonic() - start
    pixels = np.empty(size * size * 4, dtype=np.float32)
    image.pixels.foreach_get(pixels)
    rgb = pixels.reshape(size, size, 4)[:, :, :3]
    # A texel now and then comes back not a number; it is left out (and counted).
    finite = np.isfinite(rgb).all(axis=-1)
    baked = (rgb[..., 0] != UNBAKED) & finite
    bake.not_a_number = int((~finite).sum())
    # Without the colour pass Cycles returns irradiance / pi.
    return np.where(baked[..., None], rgb * math.pi, 0), baked, seconds


def label_map(uvs, labels, size):
    """Per texel: the label of a triangle whose lightmap triangle holds the texel's centre (edges
    included), or -1."""
    covered = np.full((size, size), -1, dtype=np.int32)
    corners = uvs.reshape(-1, 3, 2) * size
    for triangle, slot in zip(corners, labels):
        lo = np.floor(triangle.min(axis=0) - 0.5).astype(int)
        hi = np.ceil(triangle.max(axis=0) - 0.5).astype(int)
        lo = np.clip(lo, 0, size - 1)
        hi = np.clip(hi, 0, size - 1)
        if (hi < lo).any():
            continue
        xs, ys = np.meshgrid(np.arange(lo[0], hi[0] + 1) + 0.5, np.arange(lo[1], hi[1] + 1) + 0.5)
        a, b, c = triangle
        area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if abs(area) < 1e-9:
            continue
        w0 = ((b[0] - xs) * (c[1] - ys) - (b[1] - ys) * (c[0] - xs)) / area
        w1 = ((c[0] - xs) * (a[1] - ys) - (c[1] - ys) * (a[0] - xs)) / area
        w2 = 1 - w0 - w1
        inside = (w0 >= 0) & (w1 >= 0) & (w2 >= 0)
        rows = (ys[inside] - 0.5).astype(int)
        cols = (xs[inside] - 0.5).astype(int)
        covered[rows, cols] = slot
    return covered


def slot_map(uvs, slots, size):
    return label_map(uvs, slots.reshape(-1, 3)[:, 0], size)


def black_texels(uvs, info, size):
    """Texels of a material with a black channel: Cycles bakes a diffuse pass as light times
    albedo over albedo, and returns 0 where the albedo is 0."""
    black = np.array([min(material["albedo"]) <= 0 for material in info["materials"]] + [False])
    return black[label_map(uvs, np.array(info["triangleMaterial"]), size)]


def relative_error(ours, reference, floor):
    grey_ours, grey_ref = ours.mean(axis=-1), reference.mean(axis=-1)
    return (grey_ours - grey_ref) / np.maximum(grey_ref, floor)


def statistics(error, covered):
    def summary(mask):
        values = np.abs(error[mask])
        if values.size == 0:
            return None
        return {"texels": int(values.size), "mean": float(values.mean()), "p95": float(np.percentile(values, 95)),
                "bias": float(error[mask].mean())}

    result = summary(covered >= 0)
    result["slots"] = {name: summary(covered == slot) for slot, name in enumerate(SLOT_NAMES)}
    return result


def write_difference(error, covered, path):
    # Red where ours is brighter, blue where darker, full at 20 %; grey outside the covered texels.
    size = error.shape[0]
    scaled = np.clip(error / 0.2, -1, 1)
    rgba = np.ones((size, size, 4), dtype=np.float32)
    rgba[..., 0] = np.where(scaled > 0, 1, 1 + scaled)
    rgba[..., 1] = 1 - np.abs(scaled)
    rgba[..., 2] = np.where(scaled < 0, 1, 1 - scaled)
    rgba[covered < 0, :3] = 0.25
    image = bpy.data.images.new("difference", size, size, alpha=False)
    image.pixels.foreach_set(rgba.reshape(-1))
    image.filepath_raw = path
    image.file_format = "PNG"
    image.save()


def main():
    args = arguments()
    out = args.out or args.scene
    with open(os.path.join(args.scene, "light.json")) as file:
        info = json.load(file)
    size = info["lightmapSize"]
    bpy.ops.wm.read_factory_settings(use_empty=True)
    positions, normals, uvs, slots = load(args.scene, info)
    image = bpy.data.images.new("bake", size, size, float_buffer=True, alpha=False)
    obj = build_mesh(positions, normals, uvs, info)
    add_materials(obj, info, image)
    add_world(info)
    add_sun(info)
    add_lights(info)
    configure(info, args.samples, args.seed, args.threads)

    reference, baked, seconds = bake(obj, image, args.seed)
    reference.astype("<f4").tofile(os.path.join(out, args.name + ".f32"))
    ours = np.fromfile(os.path.join(args.scene, info["irradiance"]), dtype="<f4").reshape(size, size, 3)
    # Covered: what Cycles baked, labelled with the base slot of the triangle there, less the texels
    # that take samples from parts never seen (walls below the ground: Cycles lights them from the
    # world below the horizon, we leave them out).
    lit = np.fromfile(os.path.join(args.scene, info["lit"]), dtype=np.uint8).reshape(size, size) == 1
    black = black_texels(uvs, info, size)
    covered = np.where(baked & lit & ~black, slot_map(uvs, slots, size), -1)
    open_ground = np.mean(np.array(info["skyIrradiance"]) +
                          np.array(info["sunIrradiance"]) * max(info["sunDirection"][1], 0))
    floor = args.floor * open_ground
    result = {"scene": args.scene, "samples": args.samples, "cyclesSeconds": seconds,
              "coveredTexels": int((covered >= 0).sum()), "unseenTexels": int((baked & ~lit).sum()),
              "blackTexels": int((baked & lit & black).sum()),
              "cyclesNotANumber": bake.not_a_number}
    if args.seeds > 1:
        second, baked_again, more = bake(obj, image, args.seed + 1)
        second.astype("<f4").tofile(os.path.join(out, args.name + "2.f32"))
        covered = np.where(baked_again, covered, -1)
        baked &= baked_again
        result["cyclesSeconds2"] = more
        # Two independent bakes differ by sqrt(2) times the noise of one; ours is compared with
        # their mean, whose noise is a further sqrt(2) smaller.
        noise = statistics(relative_error(second, reference, floor) / math.sqrt(2), covered)
        result["cyclesNoise"] = {"mean": noise["mean"], "p95": noise["p95"],
                                 "slots": {name: value and {"mean": value["mean"], "p95": value["p95"]}
                                           for name, value in noise["slots"].items()}}
        reference = (reference + second) / 2
    error = relative_error(ours, reference, floor)
    result.update(statistics(error, covered))
    # What Cycles baked, without our lit mask, for comparisons made later with another bake of ours.
    np.where(baked & ~black, slot_map(uvs, slots, size), -1).astype(np.int8).tofile(os.path.join(out, args.name + ".covered.i8"))
    write_difference(error, covered, os.path.join(out, "difference.png"))
    print("REFERENCE " + json.dumps(result), flush=True)


main()
