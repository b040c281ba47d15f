// The Debian package as dpkg sees it: its files, its control fields, its validators and lintian.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "package.h"
#include "scene/format.h"

namespace fs = std::filesystem;

namespace {

// Checks the built package both as the .deb, whose listing and control fields dpkg-deb reports,
// and as the unpacked tree, whose files are read, validated and run in place. The helpers cut
// desktop entries, option lists and XML into strings and sets, so the tests can compare whole sets
// and catch extra items as well as missing ones. The paths here have no leading slash: they serve
// both as keys against the listing and as tails appended to packageRoot().
const std::string LibDir = "usr/lib/orsk-multipass/";
const std::string DesktopFile = "usr/share/applications/orsk-multipass.desktop";
const std::string MetainfoFile = "usr/share/metainfo/org.example.OrskMultiPass.metainfo.xml";
const std::string LauncherEntry = "usr/share/applications/orsk-open.desktop";
const std::string MimeFile = "usr/share/mime/packages/orsk-multipass.xml";

std::string iconPath(int size) {
    std::string side = std::to_string(size);
    return "usr/share/icons/hicolor/" + side + "x" + side + "/apps/orsk-multipass.png";
}

std::string manualPage(const std::string& program) { return "usr/share/man/man1/" + program + ".1.gz"; }

// A manual page's roff source with its escaped hyphens plain, so options read as typed.
std::string manualSource(const std::string& program) {
    std::string text = run("zcat " + quote((packageRoot() / manualPage(program)).string())).output;
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of KEY= in a desktop entry, or "" when it has none.
std::string desktopValue(const std::string& entry, const std::string& key) {
    // Searching back from position 0 matches at the start of the line or not at all, so the key
    // Name passes over GenericName=, and the = keeps it from taking Name[de]=. The first match
    // wins whatever group it stands in, so a key that several groups carry needs desktopGroup
    // first.
    for (const std::string& line : lines(entry))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// One group of a desktop entry ("[Desktop Action open-model]"), up to the next group.
std::string desktopGroup(const std::string& entry, const std::string& group) {
    std::string text;
    bool inside = false;
    for (const std::string& line : lines(entry)) {
        // Every line that opens with [ sets the flag anew, so the wanted group ends at the next
        // header. The header must equal the whole line, brackets included, and is not copied
        // itself.
        if (!line.empty() && line[0] == '[') inside = line == group;
        else if (inside) text += line + "\n";
    }
    return text;
}

// Order and repeats are lost, and empty items are dropped: both "a;b;" and "a;;b" give a and b.
std::set<std::string> splitList(const std::string& list, char separator) {
    std::set<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, separator);)
        if (!item.empty()) items.insert(item);
    return items;
}

// Every capture of the pattern in the text.
std::set<std::string> allMatches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    std::regex expression(pattern);
    // Group 1 is what counts, so a pattern must capture the wanted text first and write any
    // earlier group as (?:...).
    for (std::sregex_iterator i(text.begin(), text.end(), expression), end; i != end; ++i) found.insert((*i)[1]);
    return found;
}

// Package names in a Depends field, alternatives and versions dropped.
std::set<std::string> dependedOn(const std::string& depends) {
    std::set<std::string> names;
    // A name counts after the start of the field, a comma or a bar, so "a (>= 1.2), b | c" gives
    // a, b and c; the 1.2 follows none of these and is passed over.
    std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]*))");
    for (std::sregex_iterator i(depends.begin(), depends.end(), name), end; i != end; ++i) names.insert((*i)[1]);
    return names;
}

}  // namespace

// Builds one map of what should be in the package and one of what dpkg-deb lists, then compares
// them whole, so a stray file fails the test just as a missing one does. A file added to the
// package must be added here too.
TEST(Package, HoldsTheProgramsWithTheirSceneTheMenuEntryIconsAndManualPages) {
    ASSERT_FALSE(packageFile().empty()) << "no package in " << ORSK_PACKAGE_DIR;
    // Path to "mode" or, for a link, "-> target".
    std::map<std::string, std::string> expected;
    for (const char* program : Programs) {
        // The target is relative to usr/bin, so the link leads to usr/lib/orsk-multipass in the
        // unpacked tree as well as on an installed system. The tests below that run programs from
        // packageRoot() depend on that.
        expected["usr/bin/" + std::string(program)] = "-> ../lib/orsk-multipass/" + std::string(program);
        expected[LibDir + program] = "-rwxr-xr-x";
        expected[manualPage(program)] = "-rw-r--r--";
    }
    for (const orsk::GeometryFile& file : orsk::GeometryFiles) expected[LibDir + file.name] = "-rw-r--r--";
    for (const orsk::TextureFile& file : orsk::TextureFiles) expected[LibDir + file.name] = "-rw-r--r--";
    for (int size : IconSizes) expected[iconPath(size)] = "-rw-r--r--";
    for (const std::string& path : {DesktopFile, LauncherEntry, MimeFile, MetainfoFile,
                                    std::string("usr/share/doc/orsk-multipass/copyright"),
                                    std::string("usr/share/doc/orsk-multipass/changelog.gz")})
        expected[path] = "-rw-r--r--";

    // "drwxr-xr-x root/root 0 2026-12-24 18:06 ./usr/bin/" and "... ./usr/bin/x -> target".
    CommandResult contents = run("dpkg-deb --contents " + quote(packageFile().string()));
    ASSERT_EQ(contents.status, 0) << contents.output;
    std::map<std::string, std::string> found;
    for (const std::string& line : lines(contents.output)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path, arrow, target;
        // Splits at white space, which holds as long as no packaged path contains a space. A
        // regular file's line ends after the path and leaves arrow and target empty.
        fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
        EXPECT_EQ(owner, "root/root") << line;
        ASSERT_EQ(path.rfind("./", 0), 0u) << line;
        // Without the "./" the path has the form of the expected keys. The root's own entry, "./",
        // becomes empty here but is a directory and goes no further.
        path = path.substr(2);
        // Directories are held to one mode and kept out of the map, so the expected list need not
        // name them.
        if (mode[0] == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x") << line;
            continue;
        }
        found[path] = mode[0] == 'l' ? "-> " + target : mode;
    }
    EXPECT_EQ(found, expected);
}

TEST(Package, ControlFieldsNameTheVersionArchitectureAndTheLibrariesTheProgramsLink) {
    CommandResult info = run("dpkg-deb --info " + quote(packageFile().string()));
    ASSERT_EQ(info.status, 0) << info.output;
    std::cout << info.output;
    EXPECT_EQ(packageField("Package"), PackageName);
    EXPECT_EQ(packageField("Version"), ORSK_VERSION);
    // The package must be built for the machine the test runs on. If dpkg prints nothing, at(0)
    // throws, which GoogleTest reports as a failure.
    EXPECT_EQ(packageField("Architecture"), lines(run("dpkg --print-architecture").output).at(0));
    EXPECT_EQ(packageField("Section"), "graphics");
    EXPECT_FALSE(packageField("Maintainer").empty());
    EXPECT_FALSE(packageField("Homepage").empty());

    // Computed from the binaries: Qt and GL for the viewer and the bench, Embree for the baker.
    std::set<std::string> depends = dependedOn(packageField("Depends"));
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libopengl0",
                                "libglu1-mesa", "libglut3.12", "libembree3-3"})
        EXPECT_TRUE(depends.count(library)) << library << " missing from " << packageField("Depends");

    // A synopsis, and an extended description that fits an 80-column terminal.
    std::vector<std::string> description = lines(packageField("Description"));
    // The first line is the synopsis, so at least two more lines must follow it.
    ASSERT_GT(description.size(), 2u);
    // size() counts bytes, so a character outside ASCII takes up more than one of the 80.
    for (const std::string& line : description) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Package, MenuEntryAndMetainfoPassTheirValidators) {
    fs::path root = packageRoot();
    struct Check {
        std::string command;
        bool quiet;  // prints nothing when all is well
    } checks[] = {
        {"desktop-file-validate " + quote((root / DesktopFile).string()), true},
        {"desktop-file-validate " + quote((root / LauncherEntry).string()), true},
        // Offline: the screenshot and homepage addresses are not fetched.
        {"appstreamcli validate --no-net --strict " + quote((root / MetainfoFile).string()), false},
        // The tree as installed: the metainfo's launchable names a desktop file that is there.
        {"appstreamcli validate-tree --no-net --strict " + quote(root.string()), false},
    };
    for (const Check& check : checks) {
        CommandResult result = run(check.command);
        EXPECT_EQ(result.status, 0) << check.command << "\n" << result.output;
        // desktop-file-validate can print warnings or hints and still exit with 0, so its output
        // has to be empty as well. For appstreamcli, which reports on success too, the exit status
        // decides.
        if (check.quiet) {
            EXPECT_EQ(result.output, "") << check.command;
        }
    }

    // The entry starts the packaged viewer through its link and names the packaged icon.
    std::string entry = fileText(root / DesktopFile);
    EXPECT_EQ(desktopValue(entry, "Exec"), "orsk-multipass");
    // fs::exists follows the link, so this also shows that the program it leads to is in the tree.
    EXPECT_TRUE(fs::exists(root / "usr/bin" / desktopValue(entry, "Exec")));
    EXPECT_EQ(desktopValue(entry, "Icon"), "orsk-multipass");
    std::string metainfo = fileText(root / MetainfoFile);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">orsk-multipass.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(metainfo.find("/docs/screenshot.png</image>"), std::string::npos) << "the README's picture";
}

// Holds three lists of types together: the launcher's MimeType, the package's own MIME definitions
// and the metainfo's mediatypes. A type added to one of them has to be added to the launcher and
// the metainfo alike, and one that shared-mime-info lacks needs a definition in MimeFile.
TEST(Package, ModelFilesOpenWithTheLauncherByTypesTheDesktopKnows) {
    fs::path root = packageRoot();
    std::string launcher = desktopGroup(fileText(root / LauncherEntry), "[Desktop Entry]");
    EXPECT_EQ(desktopValue(launcher, "Exec"), "orsk-open %f");
    EXPECT_TRUE(fs::exists(root / "usr/bin/orsk-open"));
    // The menu shows the viewer; its action asks for a model.
    std::string viewer = fileText(root / DesktopFile);
    // The main group is cut out first because Exec and Name occur in the action's group too.
    // Actions is a list, hence the closing semicolon.
    EXPECT_EQ(desktopValue(desktopGroup(viewer, "[Desktop Entry]"), "Actions"), "open-model;");
    std::string action = desktopGroup(viewer, "[Desktop Action open-model]");
    EXPECT_EQ(desktopValue(action, "Exec"), "orsk-open");
    EXPECT_EQ(desktopValue(action, "Name"), "Open a model…");

    // Each type the entry lists is one shared-mime-info or our package defines, and the metainfo
    // lists the same ones.
    std::set<std::string> listed = splitList(desktopValue(launcher, "MimeType"), ';');
    for (const char* type : {"model/gltf+json", "model/gltf-binary", "model/obj", "model/stl", "model/vnd.collada+xml",
                             "application/x-3ds", "model/x-ifc"})
        EXPECT_TRUE(listed.count(type)) << type;
    // fileText gives an empty string for a file it cannot open, so without shared-mime-info
    // installed its types would be reported below as defined nowhere.
    std::string system = fileText("/usr/share/mime/packages/freedesktop.org.xml");
    std::string ours = fileText(root / MimeFile);
    std::set<std::string> known;
    for (const std::string* xml : {&system, &ours})
        for (const char* pattern : {R"re(<mime-type type="([^"]+)")re", R"re(<alias type="([^"]+)")re"})
            known.merge(allMatches(*xml, pattern));
    for (const std::string& type : listed) EXPECT_TRUE(known.count(type)) << type << " is defined nowhere";
    for (const std::string& type : allMatches(ours, R"re(<(?:mime-type|alias) type="([^"]+)")re"))
        EXPECT_TRUE(listed.count(type)) << type << " is ours but not the launcher's";
    EXPECT_EQ(allMatches(fileText(root / MetainfoFile), "<mediatype>([^<]+)</mediatype>"), listed);

    // The desktop's MIME database built from shared-mime-info's types and ours takes files of the
    // formats we add for their types, by name and by content.
    fs::path data = fs::temp_directory_path() / ("orsk-package-mime-" + std::to_string(getpid()));
    // The process id keeps runs at the same time apart; a directory left by an earlier process
    // with the same id is cleared first.
    fs::remove_all(data);
    fs::create_directories(data / "mime/packages");
    fs::copy_file("/usr/share/mime/packages/freedesktop.org.xml", data / "mime/packages/freedesktop.org.xml");
    fs::copy_file(root / MimeFile, data / "mime/packages/orsk-multipass.xml");
    // Both variables point at the scratch directory, so the types come from the two files copied
    // there and not from what the user or the system has installed.
    const std::string environment = "XDG_DATA_DIRS=" + quote(data.string()) + " XDG_DATA_HOME=" + quote(data.string()) + " ";
    CommandResult update = run(environment + "update-mime-database " + quote((data / "mime").string()));
    EXPECT_EQ(update.status, 0) << update.output;
    EXPECT_EQ(update.output, "");
    // The .bin samples repeat the bytes of the .ply and .fbx ones under a name that suggests no
    // model type, so their content has to decide. The FBX strings give their length, 23, because
    // they contain zero bytes: built from the literal alone they would stop after the 20
    // characters before the first one.
    struct Sample {
        std::string name, bytes, type;
    } samples[] = {
        {"a.dae", "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\"/>\n",
         "model/vnd.collada+xml"},
        {"a.ply", "ply\nformat ascii 1.0\nend_header\n", "model/x-ply"},
        {"model.bin", "ply\nformat ascii 1.0\nend_header\n", "model/x-ply"},
        {"a.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23), "model/x-fbx"},
        {"scan.bin", std::string("Kaydara FBX Binary  \0\x1a\0", 23), "model/x-fbx"},
        {"a.ifc", "ISO-10303-21;\nHEADER;\n", "model/x-ifc"},
        {"a.off", "OFF\n0 0 0\n", "model/x-off"},
    };
    for (const Sample& sample : samples) {
        fs::path file = data / sample.name;
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before gio reads them.
        std::ofstream(file, std::ios::binary) << sample.bytes;
        CommandResult info = run(environment + "gio info -a standard::content-type " + quote(file.string()));
        // The line end is part of the search, so a longer type that merely starts with the
        // expected one does not match.
        EXPECT_NE(info.output.find("standard::content-type: " + sample.type + "\n"), std::string::npos)
            << sample.name << "\n" << info.output;
    }
    // After a failure the scratch directory stays in place, with its database and samples.
    if (!HasFailure()) fs::remove_all(data);
}

TEST(Package, IconsAreTheirDirectoriesSize) {
    for (int size : IconSizes) {
        // A PNG's width and height are big-endian words at bytes 16 and 20 of its IHDR chunk.
        std::ifstream in(packageRoot() / iconPath(size), std::ios::binary);
        // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of
        // chunk type, then 4 each of width and height.
        unsigned char header[24] = {};
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(header), sizeof header)) << iconPath(size);
        // The signature's first byte is not a letter; the name follows it.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG") << iconPath(size);
        // The bytes 0, 0, 1, 0 give 1 << 8, which is 256.
        auto word = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
        EXPECT_EQ(word(16), size) << iconPath(size);
        EXPECT_EQ(word(20), size) << iconPath(size);
    }
}

TEST(Package, EveryPlaceThatNamesTheVersionNamesThePackagesOne) {
    const std::string version = packageField("Version");
    // The control field is the measure for everything below, so a mismatch with the build's
    // version ends the test here.
    ASSERT_EQ(version, ORSK_VERSION);
    fs::path root = packageRoot();
    for (const char* tool : {"orsk-bake", "orsk-bench", "orsk-open"}) {
        CommandResult result = run(quote((root / "usr/bin" / tool).string()) + " --version");
        EXPECT_EQ(result.status, 0) << tool;
        // run() joins stderr to stdout, so a warning printed beside the version fails this too.
        EXPECT_EQ(result.output, std::string(tool) + " " + version + "\n");
    }
    // dpkg-parsechangelog reads the topmost entry unless told otherwise, so a new version needs
    // its entry at the top.
    CommandResult changelog = run("zcat " + quote((root / "usr/share/doc/orsk-multipass/changelog.gz").string()) +
                                  " | dpkg-parsechangelog -l - -S Version");
    EXPECT_EQ(changelog.output, version + "\n") << "the newest changelog entry";
    std::smatch release;
    std::string metainfo = fileText(root / MetainfoFile);
    // The search stops at the first match, so the newest release must stand first in the metainfo.
    // The match refers into the metainfo string, which therefore has to be a variable that
    // outlives it.
    ASSERT_TRUE(std::regex_search(metainfo, release, std::regex(R"re(<release version="([^"]+)")re")));
    EXPECT_EQ(release[1], version) << "the newest release in the metainfo";
    for (const char* program : Programs)
        EXPECT_NE(manualSource(program).find("\"Orsk MultiPass " + version + "\""), std::string::npos) << program;
}

TEST(Package, ManualPagesFormatCleanlyAndCoverWhatTheProgramsTake) {
    fs::path root = packageRoot();
    for (const char* program : Programs) {
        // As lintian formats them: any warning from groff is printed.
        CommandResult format = run("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " +
                                   quote((root / manualPage(program)).string()) + " > /dev/null");
        EXPECT_EQ(format.status, 0) << program;
        EXPECT_EQ(format.output, "") << program;
    }
    // Every option in the tools' --help.
    for (const char* tool : {"orsk-bake", "orsk-bench", "orsk-open"}) {
        std::string help = run(quote((root / "usr/bin" / tool).string()) + " --help").output;
        std::string page = manualSource(tool);
        std::regex option(R"(--[a-z][a-z-]*)");
        // Counts the options found, repeats included. Without the minimum below, a help text that
        // came out empty would pass, as the loop would have nothing to look up.
        int options = 0;
        for (std::sregex_iterator i(help.begin(), help.end(), option), end; i != end; ++i, ++options)
            EXPECT_NE(page.find(i->str()), std::string::npos) << tool << " " << i->str();
        EXPECT_GT(options, 3) << help;
    }
    // The viewer's keys, its menu, and every file it reads or writes.
    std::string viewer = manualSource("orsk-multipass");
    std::vector<std::string> mentions = {"Escape", "Lighting", "Wireframe", "Log.txt"};
    // The names come from the tables that the file listing test uses, so a file added to them must
    // also be mentioned in the viewer's manual page.
    for (const orsk::GeometryFile& file : orsk::GeometryFiles) mentions.push_back(file.name);
    for (const orsk::TextureFile& file : orsk::TextureFiles) mentions.push_back(file.name);
    for (const std::string& mention : mentions) EXPECT_NE(viewer.find(mention), std::string::npos) << mention;
}

TEST(Package, LintianFindsNoErrors) {
    CommandResult lintian = run("lintian --fail-on error --display-info " + quote(packageFile().string()));
    // The whole report in the test's log: warnings are allowed, and each is explained where it is made.
    std::cout << lintian.output;
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    // Lintian starts an error's line with "E: ", so each error is also reported as a failure of
    // its own, besides the exit status.
    for (const std::string& line : lines(lintian.output)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
}
