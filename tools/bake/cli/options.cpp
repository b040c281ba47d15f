// Parses and validates orsk-bake's options.
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pipeline/memory_budget.h"
#include "town/reference_scenes.h"
#include "scene/format.h"

namespace orsk::bake {

namespace {

// Takes digits alone, so the signs and spaces strtoull would let through are refused. hi must not
// be negative, since it is cast to unsigned; that comparison also keeps the value in range for the
// cast back. out is written even when the value is below lo and the call returns false.
bool parseInt(const std::string& text, long long lo, long long hi, long long& out) {
    // 20 characters is the length of 2^64 - 1, 18446744073709551615; longer text is refused even
    // if the extra digits are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    for (char digit : text)
        if (digit < '0' || digit > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise count against this value.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<long long>(value);
    return out >= lo;
}

// Only digits: a whole number, however large, so a refusal can say it is out of range instead.
bool allDigits(const std::string& text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; }

// strtod also takes exponents and leading spaces, and reads inf and nan, which isfinite turns
// away. *end is the first character not read, so 12x fails. Ranges are left to the callers.
bool parseFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(value)) return false;
    out = static_cast<float>(value);
    return true;
}

// The scene format's file names, wrapped into lines shorter than 80 columns.
std::string sceneFileLines() {
    std::string lines, line;
    auto add = [&](const char* name) {
        // The 1 is the space before the name: a line of 70 plus a name of 9 would make 80 and so
        // wraps. A name too long for a line still goes out, alone on its own.
        if (!line.empty() && line.size() + 1 + std::strlen(name) >= 80) {
            lines += line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += name;
    };
    for (const GeometryFile& file : GeometryFiles) add(file.name);
    for (const TextureFile& file : TextureFiles) add(file.name);
    return lines + line + "\n";
}

// Each option that takes a value puts it into the options, or returns the one-line reason it
// cannot.
using TakeValue = std::string (*)(const std::string& value, BakeOptions& options);

// The name is checked against sceneNames() but the choices are spelled out in the message, so a
// scene added there needs this text changed too.
std::string takeScene(const std::string& value, BakeOptions& options) {
    const auto& names = sceneNames();
    if (std::find(names.begin(), names.end(), value) == names.end())
        return "--scene: '" + value + "' is not town, room or courtyard";
    options.scene = value;
    return {};
}

std::string takeOut(const std::string& value, BakeOptions& options) {
    if (value.empty()) return "--out needs a directory";
    options.outDir = value;
    return {};
}

// An empty path must be refused here, because parseArgs takes an empty importPath to mean that no
// model was given.
std::string takeImport(const std::string& value, BakeOptions& options) {
    if (value.empty()) return "--import needs a model file";
    options.importPath = value;
    return {};
}

// A lone letter gains a plus, so y becomes +y, and what is stored has both a sign and a letter. A
// lone - becomes +- and fails the letter test.
std::string takeUp(const std::string& value, BakeOptions& options) {
    const std::string axis = value.size() == 1 ? "+" + value : value;
    if (axis.size() != 2 || (axis[0] != '+' && axis[0] != '-') || axis[1] < 'x' || axis[1] > 'z')
        return "--up: '" + value + "' is not one of +x -x +y -y +z -z";
    options.up = axis;
    return {};
}

// turnGiven is kept apart from the angle because 0 is a valid turn, which must differ from leaving
// the option out.
std::string takeTurn(const std::string& value, BakeOptions& options) {
    float turn = 0;
    if (!parseFloat(value, turn) || turn < -360 || turn > 360)
        return "--turn: '" + value + "' is not a number of degrees in -360..360";
    options.turnGiven = true;
    options.turn = turn;
    return {};
}

std::string takeEmission(const std::string& value, BakeOptions& options) {
    if (value != "on" && value != "off") return "--emission: '" + value + "' is not on or off";
    options.emission = value == "on" ? 1 : 0;
    return {};
}

std::string takeScale(const std::string& value, BakeOptions& options) {
    float scale = 0;
    if (!parseFloat(value, scale) || !(scale >= 1e-6f && scale <= 1e6f))
        return "--scale: '" + value + "' is not a number of world units per metre in 1e-6..1e6";
    options.scale = scale;
    return {};
}

// The checks go from broad to narrow so that each mistake gets its own message: abc is not a whole
// number, 0 and 2147483648 are out of range, 1000 is not a power of two, and 16384 passes that
// test but is out of range. The parse limit of 2^30 lies far above 8192 so that 10000 still
// reaches the power-of-two test.
std::string takeLightmapSize(const std::string& value, BakeOptions& options) {
    long long number = 0;
    if (!parseInt(value, 1, 1 << 30, number))
        return allDigits(value) ? "--lightmap-size: " + value + " is out of range 256..8192"
                                : "--lightmap-size: '" + value + "' is not a positive whole number";
    // Clears the lowest set bit, which leaves zero for a power of two: 1024 & 1023 is 0, 1000 &
    // 999 is 992. Zero would pass too, but the parse starts at 1.
    if (number & (number - 1)) return "--lightmap-size: " + value + " is not a power of two";
    if (number < 256 || number > 8192) return "--lightmap-size: " + value + " is out of range 256..8192";
    options.lightmapSize = static_cast<int>(number);
    return {};
}

// A whole number in lo..hi into `field`.
template <int BakeOptions::*Field, int Lo, int Hi>
std::string takeWhole(const std::string& name, const std::string& value, BakeOptions& options) {
    long long number = 0;
    if (!parseInt(value, Lo, Hi, number))
        return name + ": '" + value + "' is not a whole number in " + std::to_string(Lo) + ".." + std::to_string(Hi);
    options.*Field = static_cast<int>(number);
    return {};
}

// Shared by both spellings, with name passed in so that the message quotes the one the user typed.
// Both write texelsPerUnit, so the later of the two on a command line wins.
std::string takeDensity(const std::string& name, const std::string& value, BakeOptions& options) {
    float density = 0;
    if (!parseFloat(value, density) || !(density >= 1e-6f && density <= 1e6f))
        return name + ": '" + value + "' is not a number of texels per world unit in 1e-6..1e6";
    options.texelsPerUnit = density;
    return {};
}

// A TakeValue is not told which option called it, so each spelling needs a function of its own.
std::string takeTexelsPerUnit(const std::string& value, BakeOptions& options) {
    return takeDensity("--texels-per-unit", value, options);
}

std::string takeDensityAlias(const std::string& value, BakeOptions& options) { return takeDensity("--density", value, options); }

std::string takeSamples(const std::string& value, BakeOptions& options) {
    return takeWhole<&BakeOptions::samples, 1, 4096>("--samples", value, options);
}

std::string takeBounces(const std::string& value, BakeOptions& options) {
    return takeWhole<&BakeOptions::bounces, 0, 16>("--bounces", value, options);
}

std::string takeThreads(const std::string& value, BakeOptions& options) {
    return takeWhole<&BakeOptions::threads, 1, 1024>("--threads", value, options);
}

// parseInt stops at the limit of long long, 2^63 - 1, while a seed may use all 64 bits, so this
// parses for itself. errno catches 18446744073709551616 and above.
std::string takeSeed(const std::string& value, BakeOptions& options) {
    errno = 0;
    char* end = nullptr;
    bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long seed = digits ? std::strtoull(value.c_str(), &end, 10) : 0;
    // digits is tested first because end is still null when strtoull was not called.
    if (!digits || errno || *end) return "--seed: '" + value + "' is not a whole number in 0..18446744073709551615";
    options.seed = seed;
    return {};
}

// Splits at the first comma: 135,40 gives azimuth 135 and elevation 40. A second comma stays in
// the elevation text and fails its parse, as does an empty half.
std::string takeSun(const std::string& value, BakeOptions& options) {
    size_t comma = value.find(',');
    float azimuth = 0, elevation = 0;
    if (comma == std::string::npos || !parseFloat(value.substr(0, comma), azimuth) ||
        !parseFloat(value.substr(comma + 1), elevation))
        return "--sun: '" + value + "' is not AZIMUTH,ELEVATION in degrees";
    if (azimuth < -360 || azimuth > 360) return "--sun: azimuth " + value.substr(0, comma) + " is out of range -360..360";
    if (elevation < 1 || elevation > 90) return "--sun: elevation " + value.substr(comma + 1) + " is out of range 1..90";
    // Stored only after both halves pass, so a refused value leaves the options as they were.
    options.sunAzimuth = azimuth;
    options.sunElevation = elevation;
    return {};
}

struct ValueOption {
    const char* name;
    TakeValue take;
};

// parseArgs looks names up here. The option list in usageText is written by hand, so a new entry
// needs a help line there too.
const ValueOption ValueOptions[] = {
    {"--import", takeImport},   {"--up", takeUp},         {"--turn", takeTurn},
    {"--emission", takeEmission}, {"--scale", takeScale},
    {"--scene", takeScene},     {"--out", takeOut},       {"--lightmap-size", takeLightmapSize},
    {"--texels-per-unit", takeTexelsPerUnit}, {"--density", takeDensityAlias},
    {"--samples", takeSamples}, {"--bounces", takeBounces}, {"--sun", takeSun},
    {"--seed", takeSeed},       {"--threads", takeThreads},
};

// Options without a value.
struct FlagOption {
    const char* name;
    void (*set)(BakeOptions& options);
};

// --ground and --no-ground set the same field, so the last one given wins. The lambdas capture
// nothing, as a plain function pointer requires.
const FlagOption FlagOptions[] = {
    {"--ground", [](BakeOptions& options) { options.ground = true; }},
    {"--no-ground", [](BakeOptions& options) { options.ground = false; }},
    {"--light-data", [](BakeOptions& options) { options.lightData = true; }},
    {"--force", [](BakeOptions& options) { options.force = true; }},
};

// Options that shape an imported model, which the town has no use for.
constexpr const char* ImportOnly[] = {"--up", "--turn", "--emission", "--scale", "--ground", "--no-ground"};

// "--name=value" split into its name and value.
struct Argument {
    std::string name, value;
    // Tells --out= (an empty value, given) from --out (the value is the next argument).
    bool inlineValue = false;
};

Argument splitArgument(const std::string& arg) {
    Argument out{arg, {}, false};
    // rfind with position 0 matches at the start alone, so text without two leading dashes, such
    // as -h, stays whole even with a = in it.
    if (arg.rfind("--", 0) != 0) return out;
    // The first = splits, so --out=a=b gives the value a=b.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return out;
    return {arg.substr(0, eq), arg.substr(eq + 1), true};
}

}  // namespace

// The defaults come from constants and the file list from the scene format, so they follow changes
// there; the ranges are typed in and must be kept in step with the take functions. The sun's
// angles are cast to int because to_string would print six decimals.
std::string usageText() {
    return "usage: orsk-bake [options]\n"
           "       orsk-bake --import FILE --out DIR [options]\n"
           "Builds the town square scene, or imports a model, and bakes its lightmap into\n"
           "a directory:\n" +
           sceneFileLines() +
           "\n"
           "  --out DIR              folder to write into, made if its parent exists;\n"
           "                         without it, the working directory, only if an\n"
           "                         earlier bake wrote there\n"
           "  --force                replace files in DIR that no bake wrote (never the\n"
           "                         model or its textures)\n"
           "  --lightmap-size N      lightmap width and height, a power of two\n"
           "                         from 256 to 8192 (default " + std::to_string(DefaultLightmapSize) + ")\n" +
           lightmapMemoryHelp() +
           "  --texels-per-unit D, --density D  lightmap texels per world unit\n"
           "                         (default: the most that fit the lightmap); a\n"
           "                         density that does not fit is refused\n"
           "  --samples N            sky and bounce rays per lightmap texel, 1..4096\n"
           "                         (default " + std::to_string(DefaultSamples) + "); sun rays are N/8, and N where a\n"
           "                         shadow's edge crosses the texel\n"
           "  --bounces N            diffuse reflections of sun, sky and emitted light,\n"
           "                         0..16 (default " + std::to_string(DefaultBounces) + ")\n"
           "  --sun AZIMUTH,ELEVATION  direction towards the sun in degrees: azimuth\n"
           "                         0 = +x, 90 = +z, -360..360; elevation 1..90\n"
           "                         (default " + std::to_string(static_cast<int>(DefaultSunAzimuth)) + "," +
           std::to_string(static_cast<int>(DefaultSunElevation)) + ")\n"
           "  --seed N               random seed, 0..18446744073709551615 (default " + std::to_string(DefaultSeed) + ")\n"
           "  --threads N            worker threads, 1..1024 (default: every core);\n"
           "                         the output does not depend on it\n"
           "  --import FILE          a model to import instead of the town: glTF (.gltf,\n"
           "                         .glb), OBJ, Collada, FBX, PLY, STL, 3DS, IFC and the\n"
           "                         other formats Assimp reads; DIR is made if need be\n"
           "                         and gets a copy of the viewer, so DIR/orsk-multipass\n"
           "                         opens the model\n"
           "  --up AXIS              the model's up axis: +x -x +y -y +z -z (y and z\n"
           "                         mean +y and +z; default: what the file or its\n"
           "                         format says, else +y)\n"
           "  --turn DEGREES         turn the model about its up axis, anticlockwise\n"
           "                         seen from above, -360..360 (default: its front,\n"
           "                         or its broad side, towards the start view)\n"
           "  --emission on|off      light the scene with the materials' emission\n"
           "                         (default: where the format means light: glTF)\n"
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
           "  --version              show the version\n"
           "\n"
           "A bake writes its files as one set, with a list of them in DIR/.orsk-bake-manifest:\n"
           "a failed or interrupted bake leaves the old scene whole. It replaces only files\n"
           "an earlier bake listed there, and stops before any work at any other file in\n"
           "its way. One bake at a time writes into a folder.\n";
}

// Reads the arguments left to right and stops at the first error, with the options before it
// already applied, so a caller must look at ok before using them. A repeated value option
// overrides the earlier one.
ParsedArgs parseArgs(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    auto fail = [&](const std::string& message) {
        parsed.ok = false;
        parsed.error = message;
        return parsed;
    };
    std::string importOnly;  // the first option given that needs --import
    for (size_t i = 0; i < args.size(); ++i) {
        Argument arg = splitArgument(args[i]);
        const std::string& opt = arg.name;
        // Only noted here, since --import may come later on the line; the verdict waits until all
        // arguments are read.
        if (importOnly.empty() && std::find(std::begin(ImportOnly), std::end(ImportOnly), opt) != std::end(ImportOnly))
            importOnly = opt;
        // Returns at once, so arguments after it are not checked, nor is the pairing of options
        // below: --up z --help shows the help without --import.
        if (opt == "--help" || opt == "-h" || opt == "--version") {
            if (arg.inlineValue) return fail((opt == "-h" ? "--help" : opt) + " takes no value");
            (opt == "--version" ? parsed.version : parsed.help) = true;
            parsed.ok = true;
            return parsed;
        }
        const auto flag = std::find_if(std::begin(FlagOptions), std::end(FlagOptions),
                                       [&](const FlagOption& known) { return opt == known.name; });
        if (flag != std::end(FlagOptions)) {
            if (arg.inlineValue) return fail(opt + " takes no value");
            flag->set(parsed.options);
            continue;
        }
        const auto option = std::find_if(std::begin(ValueOptions), std::end(ValueOptions),
                                         [&](const ValueOption& known) { return opt == known.name; });
        if (option == std::end(ValueOptions)) return fail("unknown option '" + args[i] + "' (see --help)");
        // The next argument is taken whatever it looks like, so --turn -90 and --up -z work; ++i
        // keeps the loop from reading it again as an option.
        if (!arg.inlineValue) {
            if (i + 1 >= args.size()) return fail(opt + " needs a value");
            arg.value = args[++i];
        }
        if (std::string error = option->take(arg.value, parsed.options); !error.empty()) return fail(error);
    }
    // Rules between options wait for the end, so their order on the line does not matter. --scene
    // town together with --import passes, as only the resulting value is compared.
    if (!parsed.options.importPath.empty() && parsed.options.scene != "town")
        return fail("--import and --scene do not go together: the model is the scene");
    if (parsed.options.importPath.empty() && !importOnly.empty())
        return fail(importOnly + " shapes an imported model and needs --import FILE");
    parsed.ok = true;
    return parsed;
}

}  // namespace orsk::bake
