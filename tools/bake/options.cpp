// Parses and validates orsk-bake's options.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reference_scenes.h"
#include "scene/format.h"

namespace orsk::bake {

namespace {

// Turns the command line into checked bake options or an error message, without printing or
// exiting. parseArgs walks the arguments once from left to right and stores each value as soon as
// it passes its check, so the last use of a repeated option wins. The first error ends the walk,
// and so does a request for help or the version. The number parsers report bad text through their
// return value, which lets parseArgs word the message for the option at hand.
bool parseInt(const std::string& text, long long lo, long long hi, long long& out) {
    // The largest unsigned 64-bit value has 20 digits; longer text is refused even if the extra
    // digits are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    // strtoull alone would skip leading spaces and accept a sign, turning "-1" into a huge number,
    // so anything but digits is refused first.
    for (char digit : text)
        if (digit < '0' || digit > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Compared as unsigned before the cast, so a value too big for long long never reaches it.
    // This needs a `hi` that is not negative.
    if (errno || *end || value > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<long long>(value);
    // A value below `lo` has already been stored in `out` by now, so callers may use it only when
    // the result is true.
    return out >= lo;
}

bool parseFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // errno catches overflow such as "1e999", *end catches trailing text such as "2x", and
    // isfinite catches "inf" and "nan", which strtod accepts as numbers.
    if (errno || *end || !std::isfinite(value)) return false;
    out = static_cast<float>(value);
    return true;
}

// The scene format's file names, wrapped into lines shorter than 80 columns.
std::string sceneFileLines() {
    std::string lines, line;
    auto add = [&](const char* name) {
        // The 1 is the joining space. After 70 characters a name of 8 makes 79 and stays, while a
        // name of 9 makes 80 and starts a new line.
        if (!line.empty() && line.size() + 1 + std::strlen(name) >= 80) {
            lines += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += name;
    };
    for (const GeometryFile& file : GeometryFiles) add(file.name);
    for (const TextureFile& file : TextureFiles) add(file.name);
    // `add` stores a line only when the next name overflows it, so the last one is still pending
    // here.
    return lines + line + "\n";
}

}  // namespace

// The ranges and defaults in this text are written by hand, so a changed check in parseArgs or a
// changed default needs the same change here.
std::string usageText() {
    return "usage: orsk-bake [options]\n"
           "       orsk-bake --import FILE --out DIR [options]\n"
           "Builds the town square scene, or imports a model, and bakes its lightmap into\n"
           "a directory:\n" +
           sceneFileLines() +
           "\n"
           "  --out DIR              directory to write into (must exist; default .)\n"
           "  --lightmap-size N      lightmap width and height, a power of two\n"
           "                         from 256 to 8192 (default 1024)\n"
           "  --texels-per-unit D, --density D  lightmap texels per world unit\n"
           "                         (default: the most that fit the lightmap); a\n"
           "                         density that does not fit is refused\n"
           "  --samples N            sky and bounce rays per lightmap texel, 1..4096\n"
           "                         (default 64); sun rays are N/8, 1..16\n"
           "  --bounces N            diffuse reflections of sun, sky and emitted light,\n"
           "                         0..16 (default 2)\n"
           "  --sun AZIMUTH,ELEVATION  direction towards the sun in degrees: azimuth\n"
           "                         0 = +x, 90 = +z, -360..360; elevation 1..90\n"
           "                         (default 135,35)\n"
           "  --seed N               random seed, 0..18446744073709551615 (default 1)\n"
           "  --threads N            worker threads, 1..1024 (default: every core);\n"
           "                         the output does not depend on it\n"
           "  --import FILE          a model to import instead of the town: glTF (.gltf,\n"
           "                         .glb), OBJ, Collada, FBX, PLY, STL, 3DS, IFC and the\n"
           "                         other formats Assimp reads; DIR is made if need be\n"
           "                         and gets a copy of the viewer, so DIR/orsk-multipass\n"
           "                         opens the model\n"
           "  --up y|z               the model's up axis (default: what the file says,\n"
           "                         else y)\n"
           "  --scale S              world units per metre, for walking through a model\n"
           "                         at human size: 25 puts the eye (40 units up) at\n"
           "                         1.6 m. Without it the model is scaled so its\n"
           "                         largest side is 240 units. Either way it rests on\n"
           "                         the ground, centred and whole in the start view\n"
           "  --ground, --no-ground  a ground plane under the model to take its shadow\n"
           "                         (default: on)\n"
           "  --scene NAME           what to bake: town (default), room or courtyard\n"
           "  --light-data           also write light.json, irradiance.f32 and lit.u8,\n"
           "                         what the reference renderer needs to light the\n"
           "                         scene (the town or an imported model) alike\n"
           "  --help                 show this text\n"
           "  --version              show the version\n";
}

// Expects the arguments without the program's name. After a failure the options keep whatever was
// stored before the error, so callers must look at `ok` first.
ParsedArgs parseArgs(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    // Returns a copy of the result so that each check can fail in a single return statement.
    auto fail = [&](const std::string& message) {
        parsed.ok = false;
        parsed.error = message;
        return parsed;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i], value;
        bool inlineValue = false;
        // Splits at the first '=', so "--out=a=b" gives the value "a=b". "--out=" counts as having
        // an inline value, an empty one, and so does not swallow the next argument. Short forms
        // are not split, which makes "-h=1" an unknown option.
        if (opt.rfind("--", 0) == 0) {
            size_t eq = opt.find('=');
            if (eq != std::string::npos) {
                value = opt.substr(eq + 1);
                opt = opt.substr(0, eq);
                inlineValue = true;
            }
        }
        // Takes effect when reached: an error in an earlier argument is reported instead, and
        // later arguments are not looked at.
        if (opt == "--help" || opt == "-h") {
            if (inlineValue) return fail("--help takes no value");
            parsed.help = true;
            parsed.ok = true;
            return parsed;
        }
        if (opt == "--version") {
            if (inlineValue) return fail("--version takes no value");
            parsed.version = true;
            parsed.ok = true;
            return parsed;
        }
        if (opt == "--ground" || opt == "--no-ground") {
            if (inlineValue) return fail(opt + " takes no value");
            parsed.options.ground = opt == "--ground";
            continue;
        }
        if (opt == "--light-data") {
            if (inlineValue) return fail("--light-data takes no value");
            parsed.options.lightData = true;
            continue;
        }
        // Checked before a value is taken, so a mistyped last option is called unknown rather than
        // short of a value. A new option with a value must be added both here and to the chain
        // below; with only this entry it would be accepted and ignored.
        bool known = opt == "--import" || opt == "--up" || opt == "--scale" || opt == "--scene" || opt == "--out" ||
                     opt == "--lightmap-size" || opt == "--texels-per-unit" || opt == "--density" || opt == "--samples" ||
                     opt == "--bounces" || opt == "--sun" ||
                     opt == "--seed" || opt == "--threads";
        if (!known) return fail("unknown option '" + args[i] + "' (see --help)");
        if (!inlineValue) {
            if (i + 1 >= args.size()) return fail(opt + " needs a value");
            // The next argument is taken whatever it starts with, which lets "--sun -90,35" work.
            // Advancing i keeps the value from being read as an option.
            value = args[++i];
        }
        long long number = 0;
        if (opt == "--scene") {
            // Held in one reference so that begin and end belong to the same container.
            const auto& names = sceneNames();
            if (std::find(names.begin(), names.end(), value) == names.end())
                return fail("--scene: '" + value + "' is not town, room or courtyard");
            parsed.options.scene = value;
        } else if (opt == "--out") {
            if (value.empty()) return fail("--out needs a directory");
            parsed.options.outDir = value;
        } else if (opt == "--import") {
            if (value.empty()) return fail("--import needs a model file");
            parsed.options.importPath = value;
        } else if (opt == "--up") {
            if (value != "y" && value != "z") return fail("--up: '" + value + "' is not y or z");
            parsed.options.up = value[0];
        } else if (opt == "--scale") {
            float scale = 0;
            // Zero and negative numbers parse but fail the range test here.
            if (!parseFloat(value, scale) || !(scale >= 1e-6f && scale <= 1e6f))
                return fail("--scale: '" + value + "' is not a number of world units per metre in 1e-6..1e6");
            parsed.options.scale = scale;
        } else if (opt == "--lightmap-size") {
            // Parses with a wide range first so that the two checks below can give a more exact
            // reason: 1000 is reported as not a power of two, 128 as out of range.
            if (!parseInt(value, 1, 1 << 30, number)) return fail("--lightmap-size: '" + value + "' is not a positive whole number");
            // A power of two has a single bit set, so 1024 & 1023 is 0 while 1000 & 999 is 992.
            // Zero would pass this test too, but the lower bound of 1 has already refused it.
            if (number & (number - 1)) return fail("--lightmap-size: " + value + " is not a power of two");
            if (number < 256 || number > 8192) return fail("--lightmap-size: " + value + " is out of range 256..8192");
            parsed.options.lightmapSize = static_cast<int>(number);
        } else if (opt == "--texels-per-unit" || opt == "--density") {
            float density = 0;
            // Two spellings share this branch, so the message uses `opt` to name the one that was
            // typed.
            if (!parseFloat(value, density) || !(density >= 1e-6f && density <= 1e6f))
                return fail(opt + ": '" + value + "' is not a number of texels per world unit in 1e-6..1e6");
            parsed.options.texelsPerUnit = density;
        } else if (opt == "--samples") {
            if (!parseInt(value, 1, 4096, number)) return fail("--samples: '" + value + "' is not a whole number in 1..4096");
            parsed.options.samples = static_cast<int>(number);
        } else if (opt == "--bounces") {
            if (!parseInt(value, 0, 16, number)) return fail("--bounces: '" + value + "' is not a whole number in 0..16");
            parsed.options.bounces = static_cast<int>(number);
        } else if (opt == "--threads") {
            if (!parseInt(value, 1, 1024, number)) return fail("--threads: '" + value + "' is not a whole number in 1..1024");
            parsed.options.threads = static_cast<int>(number);
        } else if (opt == "--seed") {
            // Parsed apart from parseInt because a seed may use the full unsigned 64-bit range,
            // which does not fit its long long result.
            errno = 0;
            char* end = nullptr;
            bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            unsigned long long seed = digits ? std::strtoull(value.c_str(), &end, 10) : 0;
            // The order of these tests matters: without digits strtoull is not called and `end`
            // stays null, so `digits` must be tested before *end is read.
            if (!digits || errno || *end) return fail("--seed: '" + value + "' is not a whole number in 0..18446744073709551615");
            parsed.options.seed = seed;
        } else if (opt == "--sun") {
            size_t comma = value.find(',');
            float azimuth = 0, elevation = 0;
            // Splits at the first comma. With "1,2,3" the elevation text is "2,3", which
            // parseFloat refuses for its trailing part.
            if (comma == std::string::npos || !parseFloat(value.substr(0, comma), azimuth) ||
                !parseFloat(value.substr(comma + 1), elevation))
                return fail("--sun: '" + value + "' is not AZIMUTH,ELEVATION in degrees");
            if (azimuth < -360 || azimuth > 360) return fail("--sun: azimuth " + value.substr(0, comma) + " is out of range -360..360");
            if (elevation < 1 || elevation > 90) return fail("--sun: elevation " + value.substr(comma + 1) + " is out of range 1..90");
            parsed.options.sunAzimuth = azimuth;
            parsed.options.sunElevation = elevation;
        }
    }
    // Tested after the loop because the two options can come in either order. Naming the town
    // explicitly beside an import passes, as just the scene's value is compared.
    if (!parsed.options.importPath.empty() && parsed.options.scene != "town")
        return fail("--import and --scene do not go together: the model is the scene");
    parsed.ok = true;
    return parsed;
}

}  // namespace orsk::bake
