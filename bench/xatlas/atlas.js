// xatlas (npm xatlas-web 0.1.0, set up by setup.sh) on a triangle mesh: the largest texels per unit
// at which xatlas::Generate packs every chart into one SIZE x SIZE page with the given padding,
// found by bisection.
//   node atlas.js PEER_DIR IN OUT SIZE PADDING
// IN: u32 vertex count, u32 index count, f32 x y z per vertex, u32 per index (three a triangle).
// OUT: f32 u v per index in texels, in IN's triangle order; OUT.charts: i32 chart per triangle (-1
// for one in no chart); OUT.txt: one line of key value pairs.
'use strict';
const fs = require('fs');

function fail(message) {
    process.stderr.write('atlas.js: ' + message + '\n');
    process.exit(1);
}

const [peerDir, inPath, outPath, sizeText, paddingText] = process.argv.slice(2);
if (!outPath) fail('usage: node atlas.js PEER_DIR IN OUT SIZE PADDING');
const size = Number(sizeText), padding = Number(paddingText);
if (!(size > 0) || !(padding >= 0)) fail('bad size or padding');

// The module is built for a browser worker: these are what it looks for before it starts.
globalThis.self = {location: {href: 'file://' + peerDir + '/'}};
globalThis.importScripts = () => {};
const factory = require(peerDir + '/node_modules/xatlas-web/dist/xatlas-web.js');
const quiet = (text) => process.stderr.write(text + '\n');
const xa = factory({wasmBinary: fs.readFileSync(peerDir + '/xatlas-packed.wasm'), print: quiet, printErr: quiet});

const input = fs.readFileSync(inPath);
if (input.length < 8) fail(inPath + ': too short');
const vertexCount = input.readUInt32LE(0), indexCount = input.readUInt32LE(4);
if (indexCount % 3 || input.length !== 8 + 12 * vertexCount + 4 * indexCount) fail(inPath + ': wrong length');
const positions = new Float32Array(input.buffer.slice(input.byteOffset + 8, input.byteOffset + 8 + 12 * vertexCount));
const indices = new Uint32Array(input.buffer.slice(input.byteOffset + 8 + 12 * vertexCount, input.byteOffset + input.length));
for (const i of indices) if (i >= vertexCount) fail(inPath + ': index out of range');
const triangleCount = indexCount / 3;

// This build reads 16-bit indices, so the mesh goes in as pieces of at most 65,535 vertices: whole
// connected pieces where they fit (charts never cross between them anyway), a larger piece cut
// along a breadth-first front.
const MaxVertices = 65535;
function pieces() {
    const parent = new Int32Array(vertexCount).map((_, i) => i);
    const find = (v) => {
        while (parent[v] !== v) v = parent[v] = parent[parent[v]];
        return v;
    };
    for (let t = 0; t < triangleCount; ++t)
        for (let k = 1; k < 3; ++k) {
            const a = find(indices[3 * t]), b = find(indices[3 * t + k]);
            if (a !== b) parent[a] = b;
        }
    const byVertex = Array.from({length: vertexCount}, () => []);
    for (let t = 0; t < triangleCount; ++t)
        for (let k = 0; k < 3; ++k) byVertex[indices[3 * t + k]].push(t);
    const components = new Map();
    for (let t = 0; t < triangleCount; ++t) {
        const root = find(indices[3 * t]);
        if (!components.has(root)) components.set(root, []);
        components.get(root).push(t);
    }
    const out = [];
    let current = null;
    const start = () => (current = {triangles: [], local: new Map()}, out.push(current));
    const seen = new Uint8Array(triangleCount);
    for (const triangles of components.values()) {
        const vertices = new Set();
        for (const t of triangles) for (let k = 0; k < 3; ++k) vertices.add(indices[3 * t + k]);
        if (!current || (current.triangles.length && current.local.size + vertices.size > MaxVertices)) start();
        const queue = [];
        for (const first of triangles) {
            if (seen[first]) continue;
            seen[first] = 1;
            queue.push(first);
            for (let q = queue.length - 1; q < queue.length; ++q) {
                const t = queue[q];
                let fresh = 0;
                for (let k = 0; k < 3; ++k) fresh += current.local.has(indices[3 * t + k]) ? 0 : 1;
                if (current.local.size + fresh > MaxVertices) start();
                current.triangles.push(t);
                for (let k = 0; k < 3; ++k) {
                    const v = indices[3 * t + k];
                    if (!current.local.has(v)) current.local.set(v, current.local.size);
                    for (const n of byVertex[v])
                        if (!seen[n]) seen[n] = 1, queue.push(n);
                }
            }
            queue.length = 0;
        }
    }
    return out;
}
const meshes = pieces();

// The Atlas struct of this build (what the module's getMeshData reads): meshes @4, width @8,
// height @12, atlasCount @16, chartCount @20. Mesh (24 bytes): indexArray @4, vertexArray @8,
// chartCount @12, indexCount @16, vertexCount @20. Vertex (20 bytes): atlasIndex @0, chartIndex @4, uv @8, xref @16.
// The atlas pointer is the module's static at 9232.
const AtlasPointer = 9232;

// One Generate at texels per unit `density`; the atlas and per-corner texel positions.
function generate(density) {
    xa.createAtlas();
    const buffers = [];
    for (const mesh of meshes) {
        const b = xa.createMesh(mesh.local.size, 3 * mesh.triangles.length, false, false);
        const f32 = xa.HEAPF32, u16 = xa.HEAPU16;
        for (const [v, local] of mesh.local) f32.set(positions.subarray(3 * v, 3 * v + 3), (b.positionOffset >> 2) + 3 * local);
        let at = b.indexOffset >> 1;
        for (const t of mesh.triangles)
            for (let k = 0; k < 3; ++k) u16[at++] = mesh.local.get(indices[3 * t + k]);
        const error = xa.addMesh();
        if (error !== 0) fail('AddMesh failed with error ' + error);
        buffers.push(b.positionOffset, b.indexOffset);
    }
    xa.asm.packPadding.value = padding;
    xa.asm.packTexelsPerUnit.value = density;
    xa.asm.packResolution.value = size;
    const start = process.hrtime.bigint();
    xa.generateAtlas();
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    for (const p of buffers) xa._free(p);

    const u32 = xa.HEAPU32, i32 = xa.HEAP32, f32 = xa.HEAPF32;
    const atlas = u32[AtlasPointer >> 2] >> 2;
    const result = {
        ms, density, width: u32[atlas + 2], height: u32[atlas + 3], pages: u32[atlas + 4], charts: u32[atlas + 5],
        uv: new Float32Array(2 * indexCount), chart: new Int32Array(triangleCount).fill(-1), leftOut: 0, offPage: 0,
    };
    let firstChart = 0;  // a piece's charts are numbered from 0; here after the pieces before it
    meshes.forEach((mesh, m) => {
        const out = (u32[atlas + 1] >> 2) + 6 * m;
        const indexArray = u32[out + 1] >> 2, vertexArray = u32[out + 2] >> 2;
        if (u32[out + 4] !== 3 * mesh.triangles.length) fail('xatlas returned another index count');
        mesh.triangles.forEach((t, n) => {
            let left = false;
            for (let k = 0; k < 3; ++k) {
                const vertex = vertexArray + 5 * u32[indexArray + 3 * n + k];
                if (u32[vertex + 4] !== mesh.local.get(indices[3 * t + k])) fail('xatlas returned the triangles in another order');
                if (i32[vertex + 1] < 0) left = true;
                else if (i32[vertex] !== 0) ++result.offPage;
                else result.chart[t] = firstChart + i32[vertex + 1];
                result.uv[6 * t + 2 * k] = f32[vertex + 2];
                result.uv[6 * t + 2 * k + 1] = f32[vertex + 3];
            }
            if (left) ++result.leftOut, result.chart[t] = -1;
        });
        firstChart += u32[out + 3];
    });
    xa.destroyAtlas();
    return result;
}

const fits = (r) => r.pages === 1 && r.offPage === 0 && r.width <= size && r.height <= size;

xa.ready.then(() => {
    const started = process.hrtime.bigint();
    let area = 0;
    for (let t = 0; t < triangleCount; ++t) {
        const p = (k) => positions.subarray(3 * indices[3 * t + k], 3 * indices[3 * t + k] + 3);
        const a = p(0), b = p(1), c = p(2);
        const e = [b[0] - a[0], b[1] - a[1], b[2] - a[2]], f = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
        area += 0.5 * Math.hypot(e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]);
    }
    if (!(area > 0)) fail('no area');
    // At the density that would cover the whole page nothing fits; halve until it does, then
    // bisect (geometrically) to half a percent.
    let hi = size / Math.sqrt(area), lo = hi / 2, best = null, calls = 0;
    for (;;) {
        const r = generate(lo);
        ++calls;
        process.stderr.write(`atlas.js: ${lo.toPrecision(5)} texels/unit: ${r.pages} page(s), ${r.ms.toFixed(0)} ms\n`);
        if (fits(r)) {
            best = r;
            break;
        }
        hi = lo;
        lo /= 2;
        if (calls > 30) fail('no density fits one page');
    }
    while (hi / lo > 1.005) {
        const mid = Math.sqrt(lo * hi);
        const r = generate(mid);
        ++calls;
        process.stderr.write(`atlas.js: ${mid.toPrecision(5)} texels/unit: ${r.pages} page(s), ${r.ms.toFixed(0)} ms\n`);
        if (fits(r)) lo = mid, best = r;
        else hi = mid;
    }
    const totalMs = Number(process.hrtime.bigint() - started) / 1e6;
    fs.writeFileSync(outPath, Buffer.from(best.uv.buffer));
    fs.writeFileSync(outPath + '.charts', Buffer.from(best.chart.buffer));
    fs.writeFileSync(outPath + '.txt',
                     `density ${best.density} charts ${best.charts} width ${best.width} height ${best.height} ` +
                         `leftOut ${best.leftOut} pieces ${meshes.length} calls ${calls} generateMs ${best.ms} totalMs ${totalMs}\n`);
}, (error) => fail(String(error)));
