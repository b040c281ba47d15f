// orsk-open: opens a model file as a desktop program opens a document. It bakes the model with
// orsk-bake into the user's cache, showing the stage and a Cancel button, then becomes the copy
// of the viewer in that folder. A model baked before with the same bytes and settings opens at
// once, before any window of its own.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cache.h"
#include "formats.h"

namespace fs = std::filesystem;

namespace orsk::open {

namespace {

// Carries one model from the command line to the viewer. main() parses the arguments, prepare()
// settles the bake settings and derives the scene's key, and a scene already cached under that key
// is opened by replacing this process with the viewer. Otherwise BakeWindow runs the baker as a
// child process, follows its stderr for progress, and installs the result under the same key
// before becomeViewer() takes over. Problems travel as one-line strings, where empty means
// success, or as exceptions turned into such strings. failWith() shows them in a dialog, so it
// needs the QApplication to exist first.
const char* const Usage =
    "usage: orsk-open [options] [FILE]\n"
    "Opens a model in the Orsk MultiPass viewer, lit: bakes it with orsk-bake into\n"
    "the cache folder (~/.cache/orsk-multipass) once, then shows it. Without FILE,\n"
    "asks for one. The options are remembered for the file.\n"
    "  --scale S          world units per metre (25 gives human size; default: the\n"
    "                     model fits the start view)\n"
    "  --up AXIS          the model's up axis, +x -x +y -y +z -z (default: what the\n"
    "                     file or its format says)\n"
    "  --lightmap-size N  lightmap width and height, a power of two from 256 to\n"
    "                     8192 (default 1024)\n"
    "  --reset            forget the options remembered for the file\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

struct CommandLine {
    // Parsing may set these flags even when it also sets an error, so main() looks at the error
    // first.
    bool help = false, version = false, reset = false;
    Settings settings;
    // Empty means no file was named, and main() then asks for one with the file dialog.
    std::string file;
    std::string error;  // one line, when the command line is wrong
};

// Stops at the first error. An option's value may follow in the next argument or after an equals
// sign: "--scale 25" and "--scale=25" give the same result.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    bool onlyFiles = false;
    for (int i = 1; i < argc && line.error.empty(); ++i) {
        std::string option = argv[i], value;
        // After a bare "--" every argument counts as a file name, so a model whose name starts
        // with a dash can still be opened.
        if (onlyFiles || option.empty() || option[0] != '-') {
            if (!line.file.empty()) line.error = "one file at a time ('" + line.file + "', '" + option + "')";
            line.file = option;
            continue;
        }
        const size_t equals = option.find('=');
        // Only arguments that start with two dashes are split, and at the first equals sign, so
        // the value itself may contain more of them.
        const bool inlineValue = option.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        if (option == "--") {
            onlyFiles = true;
        } else if (option == "--help" || option == "--version" || option == "--reset") {
            if (inlineValue) line.error = option + " takes no value";
            (option == "--help" ? line.help : option == "--version" ? line.version : line.reset) = true;
        } else if (option == "--scale" || option == "--up" || option == "--lightmap-size") {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    line.error = option + " needs a value";
                    break;
                }
                // The next argument is taken whatever it looks like; "--up -x" depends on that,
                // since -x would otherwise be read as an option.
                value = argv[++i];
            }
            // The setters return "" for a good value, which leaves the error empty and lets the
            // loop go on.
            line.error = option == "--scale" ? setScale(line.settings, value)
                         : option == "--up"  ? setUp(line.settings, value)
                                             : setLightmapSize(line.settings, value);
        } else {
            line.error = "unknown option '" + option + "' (see --help)";
        }
    }
    return line;
}

// The folder of this program's real path, where the package puts the baker and the viewer.
fs::path programFolder() {
    // /proc/self/exe is a link to the running program; resolving it finds the real folder even
    // when the launcher was started through a symlink or PATH. If that fails, the current folder
    // is used.
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    return error ? fs::path(".") : self.parent_path();
}

// What opening one file needs: where its scene goes and the settings it is baked with.
struct Request {
    // Settings are remembered by this path, so it must not depend on the folder the launcher was
    // started from.
    fs::path file;  // absolute
    Settings settings;
    std::string key;
};

// Merges the settings and computes the key. Settings belong to the path but the key uses the
// file's bytes, so a renamed copy baked with the same settings and baker finds the same scene.
// Throws when the file cannot be read.
Request prepare(const Cache& cache, const CommandLine& line, const fs::path& baker) {
    Request request;
    std::error_code error;
    request.file = fs::absolute(line.file, error);
    if (error) throw std::runtime_error("cannot find '" + line.file + "'");
    // Forgetting comes before remembering, so --reset together with --scale 25 leaves just the
    // scale stored.
    if (line.reset) cache.forget(request.file);
    Settings earlier = line.reset ? Settings{} : cache.remembered(request.file);
    // Options typed now win over remembered ones, one by one: with scale 25 remembered and "--up
    // +z" typed, the bake uses both.
    request.settings = line.settings.over(earlier);
    // The merged settings are stored, not just the typed ones, so that earlier choices survive.
    // Without typed options there is nothing new to store.
    if (!line.settings.empty()) cache.remember(request.file, request.settings);
    request.key = sceneKey(contentHash(request.file), request.settings, bakerIdentity(baker));
    return request;
}

// Becomes the viewer in the scene's folder; returns only when it could not.
std::string becomeViewer(const Cache& cache, const std::string& key) {
    // Must happen before execv, because no code of this program runs after it succeeds.
    cache.touch(key);
    const fs::path folder = cache.sceneFolder(key);
    const std::string viewer = (folder / "orsk-multipass").string();
    if (chdir(folder.c_str()) != 0) return "cannot enter '" + folder.string() + "': " + std::strerror(errno);
    // execv discards whatever stdio still holds in its buffers, so pending output is written out
    // first.
    std::fflush(nullptr);
    char* const arguments[] = {const_cast<char*>(viewer.c_str()), nullptr};
    execv(viewer.c_str(), arguments);
    return "cannot start '" + viewer + "': " + std::strerror(errno);
}

// What the window says is happening, by the baker's last finished step (as ORSK_BAKE_TIMING
// names them), and how far along the bake is then: a rough share of a typical bake's time.
struct Stage {
    // Compared exactly with the name line() cuts out of a timing line; a step not in the table
    // leaves the window as it is.
    const char* afterStep;
    const char* text;
    // Reached when the step ends, so the bar stands still during a step. The longest wait is
    // "gather rays", from 33 to 85.
    int percent;
};
constexpr Stage Stages[] = {
    {"source", "Placing the model and its materials", 3},
    {"surfaces", "Charting the lightmap", 5},
    {"charts", "Packing the lightmap and building the ray scene", 7},
    {"atlas and ray tracer", "Finding the surfaces the light reaches", 10},
    {"coverage", "Tracing the sun's rays", 17},
    {"direct rays", "Tracing the sky's rays", 33},
    {"gather rays", "Bouncing the light", 85},
    {"bounces", "Smoothing the light", 92},
    {"smooth", "Finishing the lightmap", 94},
    {"light", "Writing the scene", 97},
    {"commit", "Opening the viewer", 100},
};

// Runs one bake per object: run() starts it and blocks in the dialog's event loop until
// finished(), fail() or reject() ends it. It keeps references to the cache and the request, so
// both must outlive the window.
class BakeWindow : public QDialog {
public:
    BakeWindow(const Cache& cache, const Request& request, const fs::path& baker)
        : cache_(cache), request_(request), baker_(baker) {
        setWindowTitle(QString::fromStdString("Opening " + request.file.filename().string() + " — Orsk MultiPass"));
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(QString::fromStdString(request.file.filename().string()));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        stage_ = new QLabel("Reading the model");
        bar_ = new QProgressBar;
        bar_->setRange(0, 100);
        bar_->setValue(0);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
        layout->addWidget(name);
        layout->addWidget(stage_);
        layout->addWidget(bar_);
        layout->addWidget(buttons);
        setMinimumWidth(420);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(&process_, &QProcess::readyReadStandardError, this, [this] { readStderr(); });
        connect(&process_, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) { finished(status, how); });
        // Other process errors are ignored here because a crash or a kill also arrives through
        // finished(); a failed start does not, and would leave the window waiting.
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) fail("cannot start '" + baker_.string() + "'");
        });
    }

    // Runs the bake with the window shown; "" when the scene is in place, else the one line to show.
    // cancelled() tells a Cancel apart.
    std::string run() {
        try {
            cache_.removeAbandonedWork();
            work_ = cache_.makeWorkFolder();
        } catch (const std::exception& error) {
            return error.what();
        }
        // The baker writes to a subfolder of the work folder, so a partial scene never appears
        // under its final key.
        QStringList arguments{"--import", QString::fromStdString(request_.file.string()), "--out",
                              QString::fromStdString((work_ / "scene").string())};
        for (const std::string& argument : request_.settings.bakeArguments())
            arguments << QString::fromStdString(argument);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the baker report each finished step on stderr, which is what drives the stage text
        // and the bar.
        environment.insert("ORSK_BAKE_TIMING", "1");
        process_.setProcessEnvironment(environment);
        process_.setProgram(QString::fromStdString(baker_.string()));
        process_.setArguments(arguments);
        // The bake runs beside the window's start. A baker that cannot start has failed already.
        process_.start();
        // If start() has already failed, fail() has ended the dialog, and opening it now would
        // show a window with no bake behind it.
        if (error_.empty()) {
            show();
            exec();
        }
        // After a Cancel the killed baker may still be exiting. Waiting for it keeps it from
        // writing into the work folder while that is being removed.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
        // On success install() has already dealt with the work folder. A failed removal here is
        // ignored, so it cannot hide the real error.
        if (!error_.empty() || cancelled_) {
            std::error_code error;
            fs::remove_all(work_, error);
        }
        return error_;
    }

    bool cancelled() const { return cancelled_; }

protected:
    // Reached by the Cancel button, Escape and closing the window. Before the bake is done, each
    // of these counts as a cancel and kills the baker.
    void reject() override {
        if (!done_) {
            cancelled_ = true;
            process_.kill();
        }
        QDialog::reject();
    }

private:
    // Output arrives in arbitrary pieces, so only complete lines are handed on; an unfinished tail
    // stays in pending_ until the next read completes it.
    void readStderr() {
        pending_ += process_.readAllStandardError().toStdString();
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            line(pending_.substr(0, end));
    }

    // Sorts the baker's lines: warnings go to the launcher's stderr, timings move the bar, and any
    // other message is kept as the possible reason for a failure. Lines without the baker's prefix
    // are dropped.
    void line(const std::string& text) {
        const std::string prefix = "orsk-bake: ";
        if (text.rfind(prefix, 0) != 0) return;
        const std::string said = text.substr(prefix.size());
        if (said.rfind("warning: ", 0) == 0) {
            std::fprintf(stderr, "orsk-open: %s\n", said.c_str());
            return;
        }
        // A timing line: the step's name, then its time in milliseconds.
        const size_t ms = said.rfind(" ms");
        if (ms != std::string::npos && ms + 3 == said.size()) {
            // Strips the number and the spaces before it: "direct rays 412.5 ms" gives "direct
            // rays", which sets the bar to 33 and the text to the sky's rays.
            std::string name = said.substr(0, said.find_last_not_of(" .0123456789", ms - 1) + 1);
            for (const Stage& stage : Stages)
                if (name == stage.afterStep) {
                    stage_->setText(stage.text);
                    bar_->setValue(stage.percent);
                }
            return;
        }
        // A later message replaces an earlier one, so finished() reports the last thing the baker
        // said.
        lastMessage_ = said;
    }

    void finished(int status, QProcess::ExitStatus how) {
        // Output may still be unread when the process ends, and its last line may lack a newline;
        // both are taken in before lastMessage_ is used.
        readStderr();
        if (!pending_.empty()) line(pending_);
        // A cancelled bake must neither be installed nor reported as a crash, although the kill
        // ends it abnormally.
        if (cancelled_) return;
        if (how != QProcess::NormalExit) {
            fail("orsk-bake stopped unexpectedly on '" + request_.file.filename().string() + "'");
        } else if (status != 0) {
            fail(lastMessage_.empty() ? "orsk-bake failed (status " + std::to_string(status) + ")" : lastMessage_);
        } else {
            try {
                // A false result needs no handling: another launcher installed the same scene
                // first, and the key leads to that one. Trimming comes afterwards, so the new
                // scene counts towards the size but is itself kept.
                cache_.install(work_, work_ / "scene", request_.key, request_.file);
                cache_.trim(cacheLimitBytes(), request_.key);
            } catch (const std::exception& error) {
                fail(error.what());
                return;
            }
            done_ = true;
            accept();
        }
    }

    void fail(const std::string& message) {
        // The first problem wins; later ones are often just its consequences.
        if (!error_.empty()) return;
        error_ = message;
        done_ = true;
        // Calls the base class directly, since this class's reject() is the path for a user's
        // Cancel.
        QDialog::reject();
    }

    const Cache& cache_;
    const Request& request_;
    fs::path baker_, work_;
    QProcess process_;
    QLabel* stage_ = nullptr;
    QProgressBar* bar_ = nullptr;
    // pending_ holds the unfinished stderr line, and error_ stays empty unless the bake failed.
    std::string pending_, lastMessage_, error_;
    // done_ means the bake has ended, well or badly, so a later reject() is not taken for a
    // cancel.
    bool cancelled_ = false, done_ = false;
};

// Builds Qt's filter string, such as "3D models (*.3d *.3ds ...);;All files (*)", where ";;"
// separates the choices. The second choice still reaches files whose extension is not listed.
QString modelFilter() {
    QString patterns;
    for (std::string_view pattern : ModelPatterns)
        patterns += (patterns.isEmpty() ? "" : " ") + QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    return "3D models (" + patterns + ");;All files (*)";
}

// A fatal problem: one line on stderr and, since nobody reads that from a file manager, a dialog.
int failWith(const std::string& title, const std::string& message) {
    // Printed before the dialog, which blocks until it is closed.
    std::fprintf(stderr, "orsk-open: %s\n", message.c_str());
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::Close);
    // The message is worth pasting into a report as it is.
    QShortcut copy(QKeySequence::Copy, &box);
    // Capturing the message by reference works because the shortcut lives no longer than this
    // call.
    QObject::connect(&copy, &QShortcut::activated, [&] { QGuiApplication::clipboard()->setText(QString::fromStdString(message)); });
    box.exec();
    return 1;
}

}  // namespace

}  // namespace orsk::open

// Returns 2 for a bad command line, 1 for a failure or a cancelled bake, and 0 after --help,
// --version or a file dialog closed without a choice. A successful opening never returns, as the
// viewer has replaced the process.
int main(int argc, char** argv) {
    using namespace orsk::open;
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::fprintf(stderr, "orsk-open: %s\n", line.error.c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (line.version) {
        std::puts("orsk-open " ORSK_VERSION);
        return 0;
    }
    const fs::path baker = programFolder() / "orsk-bake";

    // A scene baked before opens before any window or toolkit of ours is made.
    std::string problem;
    // Optional because cacheRoot() can throw before there is a cache; past the check of the
    // problem below, it holds a value.
    std::optional<Cache> cache;
    Request request;
    try {
        cache.emplace(cacheRoot());
        if (!line.file.empty()) {
            request = prepare(*cache, line, baker);
            // becomeViewer() returns only on failure, so its message becomes the problem, shown
            // once a QApplication exists.
            if (cache->ready(request.key)) problem = becomeViewer(*cache, request.key);
        }
    } catch (const std::exception& error) {
        problem = error.what();
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("orsk-open");
    QApplication::setApplicationDisplayName("Orsk MultiPass");
    QApplication::setDesktopFileName("orsk-open");
    const std::string title = "Cannot open " + (line.file.empty() ? std::string("a model") : fs::path(line.file).filename().string());
    if (!problem.empty()) return failWith(title, problem);

    // Options typed without a file carry over to the one picked in the dialog: "orsk-open --scale
    // 25" applies the scale to that choice.
    CommandLine chosen = line;
    if (chosen.file.empty()) {
        const QString file = QFileDialog::getOpenFileName(nullptr, "Open a model", QString(), modelFilter());
        if (file.isEmpty()) return 0;
        chosen.file = file.toStdString();
        try {
            request = prepare(*cache, chosen, baker);
        } catch (const std::exception& error) {
            return failWith("Cannot open " + fs::path(chosen.file).filename().string(), error.what());
        }
    }
    const std::string chosenTitle = "Cannot open " + request.file.filename().string();
    // Asked again because a file picked in the dialog may have been baked before.
    if (!cache->ready(request.key)) {
        BakeWindow window(*cache, request, baker);
        const std::string error = window.run();
        // Checked before the error, because a cancelled run normally returns an empty one and
        // would otherwise go on to open a scene that was never installed.
        if (window.cancelled()) {
            std::fprintf(stderr, "orsk-open: cancelled\n");
            return 1;
        }
        if (!error.empty()) return failWith(chosenTitle, error);
    }
    // Getting a string back at all means the viewer did not start, so it is reported without a
    // test.
    return failWith(chosenTitle, becomeViewer(*cache, request.key));
}
