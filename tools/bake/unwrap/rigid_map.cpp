// The local and global steps of as-rigid-as-possible parameterisation on a triangle's own plane:
// each triangle's map J (from its own plane into the chart) is fitted by the rotation nearest it,
// then the corners solved for that minimise the sum over triangles of area x |J - R|². The normal
// matrix (the cotangent Laplacian) stays the same from step to step, so it is factored once.
#include "unwrap/rigid_map.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cmath>

namespace orsk::bake {

bool rigidMap(const std::vector<RigidTriangle>& triangles, std::vector<std::array<double, 2>>& uv, int steps) {
    const size_t corners = uv.size();
    if (corners < 3 || triangles.empty()) return false;
    // Per triangle: the gradients of its corners' barycentric coordinates in its own plane, and its
    // area. The first corner stays where it is (the map's translation is free).
    struct Gradients {
        double gx[3], gy[3], area;
    };
    std::vector<Gradients> gradients(triangles.size());
    const auto freeIndex = [](uint32_t corner) { return static_cast<int>(corner) - 1; };
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(triangles.size() * 9);
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& own = triangles[t].own;
        const double x[3] = {0, own[0], own[2]}, y[3] = {0, own[1], own[3]};
        const double twice = x[1] * y[2] - y[1] * x[2];
        Gradients& g = gradients[t];
        g.area = 0.5 * std::abs(twice);
        if (!(g.area > 0)) continue;
        for (int k = 0; k < 3; ++k) {
            const int from = (k + 1) % 3, to = (k + 2) % 3;
            g.gx[k] = -(y[to] - y[from]) / twice;
            g.gy[k] = (x[to] - x[from]) / twice;
        }
        for (int i = 0; i < 3; ++i) {
            const int row = freeIndex(triangles[t].corner[static_cast<size_t>(i)]);
            if (row < 0) continue;
            for (int j = 0; j < 3; ++j) {
                const int column = freeIndex(triangles[t].corner[static_cast<size_t>(j)]);
                if (column >= 0) entries.emplace_back(row, column, g.area * (g.gx[i] * g.gx[j] + g.gy[i] * g.gy[j]));
            }
        }
    }
    const int unknowns = static_cast<int>(corners) - 1;
    Eigen::SparseMatrix<double> normal(unknowns, unknowns);
    normal.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(normal);
    if (solver.info() != Eigen::Success) return false;

    std::vector<std::array<double, 2>> current = uv;
    Eigen::VectorXd rhsU(unknowns), rhsV(unknowns);
    for (int step = 0; step < steps; ++step) {
        rhsU.setZero();
        rhsV.setZero();
        for (size_t t = 0; t < triangles.size(); ++t) {
            const Gradients& g = gradients[t];
            if (!(g.area > 0)) continue;
            const auto& c = triangles[t].corner;
            // J = [a b; e d], rows u and v against the own plane's x and y.
            double a = 0, b = 0, e = 0, d = 0;
            for (size_t k = 0; k < 3; ++k) {
                a += current[c[k]][0] * g.gx[k], b += current[c[k]][0] * g.gy[k];
                e += current[c[k]][1] * g.gx[k], d += current[c[k]][1] * g.gy[k];
            }
            // The nearest rotation to J: its similarity part, scaled to one (none: keep still).
            double cosine = (a + d) / 2, sine = (e - b) / 2;
            const double scale = std::hypot(cosine, sine);
            if (scale > 0)
                cosine /= scale, sine /= scale;
            else
                cosine = 1, sine = 0;
            for (size_t k = 0; k < 3; ++k) {
                const int row = freeIndex(c[k]);
                const double gx = g.gx[k], gy = g.gy[k];
                // Terms from the first corner, which stays, move to the right-hand side.
                double knownU = 0, knownV = 0;
                for (size_t j = 0; j < 3; ++j)
                    if (freeIndex(c[j]) < 0) {
                        const double w = g.area * (gx * g.gx[j] + gy * g.gy[j]);
                        knownU += w * current[c[j]][0], knownV += w * current[c[j]][1];
                    }
                if (row < 0) continue;
                rhsU[row] += g.area * (cosine * gx - sine * gy) - knownU;
                rhsV[row] += g.area * (sine * gx + cosine * gy) - knownV;
            }
        }
        const Eigen::VectorXd u = solver.solve(rhsU), v = solver.solve(rhsV);
        if (solver.info() != Eigen::Success) return false;
        for (size_t i = 1; i < corners; ++i) {
            const double pu = u[static_cast<int>(i) - 1], pv = v[static_cast<int>(i) - 1];
            if (!std::isfinite(pu) || !std::isfinite(pv)) return false;
            current[i] = {pu, pv};
        }
    }
    uv = std::move(current);
    return true;
}

}  // namespace orsk::bake
