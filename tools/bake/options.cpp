// Parses and validates orsk-bake's options.
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orsk {

namespace {

bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (errno || *end || v > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<long long>(v);
    return out >= lo;
}

bool parseFloat(const std::string& s, float& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v)) return false;
    out = static_cast<float>(v);
    return true;
}

}  // namespace

std::string usageText() {
    return "usage: orsk-bake [options]\n"
           "Builds the town square scene and bakes its lightmap into a directory:\n"
           "Vertices.sng Normals.sng Colors.sng TexCoords.sng TextureId.sng TexCoords2.sng\n"
           "Texture2Id.sng wall.tga ground.tga roof.tga lightmap.tga\n"
           "\n"
           "  --out DIR              directory to write into (must exist; default .)\n"
           "  --lightmap-size N      lightmap width and height, a power of two\n"
           "                         from 256 to 8192 (default 1024)\n"
           "  --samples N            sky and bounce rays per lightmap texel, 1..4096\n"
           "                         (default 64); sun rays are N/8, 1..8\n"
           "  --sun AZIMUTH,ELEVATION  direction towards the sun in degrees: azimuth\n"
           "                         0 = +x, 90 = +z, -360..360; elevation 1..90\n"
           "                         (default 135,35)\n"
           "  --seed N               random seed, 0..18446744073709551615 (default 1)\n"
           "  --threads N            worker threads, 1..1024 (default: every core);\n"
           "                         the output does not depend on it\n"
           "  --help                 show this text\n"
           "  --version              show the version\n";
}

ParsedArgs parseArgs(const std::vector<std::string>& args) {
    ParsedArgs r;
    auto fail = [&](const std::string& msg) {
        r.ok = false;
        r.error = msg;
        return r;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i], value;
        bool inlineValue = false;
        if (opt.rfind("--", 0) == 0) {
            size_t eq = opt.find('=');
            if (eq != std::string::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
                inlineValue = true;
            }
        }
        if (opt == "--help" || opt == "-h") {
            if (inlineValue) return fail("--help takes no value");
            r.help = true;
            r.ok = true;
            return r;
        }
        if (opt == "--version") {
            if (inlineValue) return fail("--version takes no value");
            r.version = true;
            r.ok = true;
            return r;
        }
        bool known = opt == "--out" || opt == "--lightmap-size" || opt == "--samples" || opt == "--sun" ||
                     opt == "--seed" || opt == "--threads";
        if (!known) return fail("unknown option '" + args[i] + "' (see --help)");
        if (!inlineValue) {
            if (i + 1 >= args.size()) return fail(opt + " needs a value");
            value = args[++i];
        }
        long long n = 0;
        if (opt == "--out") {
            if (value.empty()) return fail("--out needs a directory");
            r.options.outDir = value;
        } else if (opt == "--lightmap-size") {
            if (!parseInt(value, 1, 1 << 30, n)) return fail("--lightmap-size: '" + value + "' is not a positive whole number");
            if (n & (n - 1)) return fail("--lightmap-size: " + value + " is not a power of two");
            if (n < 256 || n > 8192) return fail("--lightmap-size: " + value + " is out of range 256..8192");
            r.options.lightmapSize = static_cast<int>(n);
        } else if (opt == "--samples") {
            if (!parseInt(value, 1, 4096, n)) return fail("--samples: '" + value + "' is not a whole number in 1..4096");
            r.options.samples = static_cast<int>(n);
        } else if (opt == "--threads") {
            if (!parseInt(value, 1, 1024, n)) return fail("--threads: '" + value + "' is not a whole number in 1..1024");
            r.options.threads = static_cast<int>(n);
        } else if (opt == "--seed") {
            errno = 0;
            char* end = nullptr;
            bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            unsigned long long v = digits ? std::strtoull(value.c_str(), &end, 10) : 0;
            if (!digits || errno || *end) return fail("--seed: '" + value + "' is not a whole number in 0..18446744073709551615");
            r.options.seed = v;
        } else if (opt == "--sun") {
            size_t comma = value.find(',');
            float az = 0, el = 0;
            if (comma == std::string::npos || !parseFloat(value.substr(0, comma), az) ||
                !parseFloat(value.substr(comma + 1), el))
                return fail("--sun: '" + value + "' is not AZIMUTH,ELEVATION in degrees");
            if (az < -360 || az > 360) return fail("--sun: azimuth " + value.substr(0, comma) + " is out of range -360..360");
            if (el < 1 || el > 90) return fail("--sun: elevation " + value.substr(comma + 1) + " is out of range 1..90");
            r.options.sunAzimuth = az;
            r.options.sunElevation = el;
        }
    }
    r.ok = true;
    return r;
}

}  // namespace orsk
