// The toolkit on Qt 6.
#include "platform/QtToolkit.h"

#include <GL/freeglut.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/clock.h"
#include "platform/glx.h"
#include "platform/keymap.h"

namespace orsk {

// The window forwards its events to the viewer's handlers.
class ViewerWindow final : public QWindow {
public:
    WindowEvents* events = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        int code = held_.press(e->nativeScanCode(), keyCode(e));
        if (code >= 0 && events) events->keyDown(code);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        // X delivers a release before every auto-repeated press; a held key must stay down.
        if (e->isAutoRepeat()) return;
        int code = held_.release(e->nativeScanCode(), keyCode(e));
        if (code >= 0 && events) events->keyUp(code);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        int button = 0;
        switch (e->button()) {
        case Qt::LeftButton: button = 1; break;
        case Qt::RightButton: button = 2; break;
        case Qt::MiddleButton: button = 4; break;
        default: return;
        }
        QPointF p = e->position();
        if (events) events->mouseUp(button, static_cast<int>(p.x()), static_cast<int>(p.y()));
    }
    void resizeEvent(QResizeEvent*) override {
        if (events) events->resize();
    }
    void focusOutEvent(QFocusEvent*) override {
        held_.clear();
        if (events) events->focusLost();
    }
    void closeEvent(QCloseEvent* e) override {
        // The close is never cancelled.
        if (events) events->unload();
        e->accept();
    }

private:
    static int keyCode(const QKeyEvent* e) {
        return virtualKeyCode(e->key(), e->modifiers().testFlag(Qt::KeypadModifier), e->nativeScanCode());
    }
    HeldKeys held_;
};

namespace {

// Qt's message handler takes no context of its own, hence this one flag: until the toolkit is up
// and a context is current, Qt's warnings about plugins, displays and GL it tried are noise before
// our one line.
bool startingUp = true;

// Qt's last warning before the context is up, first line only: when Qt then gives up, its fatal
// message is a generic one ("no Qt platform plugin could be initialized") and the warning is the cause.
QString startupCause;

// The one line that ends the viewer when Qt gives up, naming the real cause.
QString fatalLine(const QString& fatal, const QString& cause) {
    const bool generic = fatal.contains(QLatin1String("no Qt platform plugin could be initialized"));
    if (generic && cause.contains(QLatin1String("could not connect to display"))) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return QStringLiteral("no display: DISPLAY is not set");
        return QStringLiteral("cannot open the display %1: no X server is running there, or it refuses us")
            .arg(QString::fromLocal8Bit(display));
    }
    if (!startingUp) return QStringLiteral("Qt cannot go on: %1").arg(fatal);
    return QStringLiteral("Qt cannot start: %1").arg(generic && !cause.isEmpty() ? cause : fatal);
}

// Qt aborts on a fatal error; say why in one plain line instead.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QString firstLine = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "orsk-multipass: %s\n", fatalLine(firstLine, startupCause).toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (startingUp && (type == QtWarningMsg || type == QtCriticalMsg) && !message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        startupCause = firstLine;
    if (startingUp && !std::getenv("ORSK_QT_DEBUG")) return;
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        // "XDG_RUNTIME_DIR not set" comes as root and is harmless.
        if (message.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

}  // namespace

QSurfaceFormat surfaceFormatFor(const PixelFormatRequest& request) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    int alpha = request.cAlphaBits;
    int colour = request.cColorBits - alpha;
    // 32-bit colour without alpha bits is 8/8/8 padded to 32.
    int perChannel = colour >= 24 ? 8 : (colour >= 15 ? 5 : 4);
    format.setRedBufferSize(perChannel);
    format.setGreenBufferSize(perChannel);
    format.setBlueBufferSize(perChannel);
    format.setAlphaBufferSize(alpha);
    format.setDepthBufferSize(request.cDepthBits);
    format.setStencilBufferSize(request.cStencilBits);
    format.setSwapBehavior((request.dwFlags & PFD_DOUBLEBUFFER) ? QSurfaceFormat::DoubleBuffer
                                                                 : QSurfaceFormat::SingleBuffer);
    return format;
}

QtToolkit::QtToolkit(const char* programName) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!display || !*display) && (!wayland || !*wayland) && (!platform || !*platform)) {
        std::fprintf(stderr, "orsk-multipass: no display: DISPLAY is not set\n");
        std::_Exit(1);
    }
    qInstallMessageHandler(messageHandler);
    // Only the program's name: the viewer takes no options, and Qt's own (-platform,
    // -qwindowgeometry, ...) must not change it either.
    programName_ = programName && *programName ? programName : "orsk-multipass";
    argv_[0] = programName_.data();
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // We end the process ourselves after the frame loop.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void QtToolkit::initBitmapFont() {
    if (glutGet(GLUT_INIT_STATE) != 0) return;
    // freeglut ends the process with its own message when the display has no GLX, even where Qt
    // made a context some other way; say it in our words first.
    if (!displayHasGlx()) {
        std::fprintf(stderr, "orsk-multipass: the display has no GLX, which the viewer's font needs\n");
        endProcess(1);
    }
    // glutInit opens its own display connection; it is only here for the bitmap font.
    int glutArgc = 1;
    char glutName[] = "orsk-multipass";
    char* glutArgv[] = {glutName, nullptr};
    glutInit(&glutArgc, glutArgv);
}

QtToolkit::~QtToolkit() {
    mnuContextual_.reset();
    for (auto& c : contexts_) c->doneCurrent();
    contexts_.clear();
    window_.reset();
}

void QtToolkit::createWindow(const std::string& caption, int width, int height) {
    window_ = std::make_unique<ViewerWindow>();
    window_->events = events_;
    window_->setSurfaceType(QSurface::OpenGLSurface);
    window_->setTitle(QString::fromStdString(caption));
    window_->resize(width, height);
    QObject::connect(window_.get(), &QWindow::windowStateChanged, [this](Qt::WindowState state) {
        // Minimising sends no resize event, but the viewer's resize handler wants to see it. Nor
        // does a restore at the size the window had before, although a resize may have come (and
        // been passed over) while it was minimised: the handler runs again on the way out.
        const bool minimised = (state & Qt::WindowMinimized) != 0;
        const bool changed = minimised != wasMinimised_;
        wasMinimised_ = minimised;
        if (changed && events_) events_->resize();
    });

    mnuContextual_ = std::make_unique<QMenu>(QStringLiteral("Contextual"));
    mnuLighting_ = mnuContextual_->addAction(QStringLiteral("&Lighting"));
    mnuWireframe_ = mnuContextual_->addAction(QStringLiteral("Wireframe"));
    for (auto entry : {std::pair{mnuLighting_, MenuItem::Lighting}, std::pair{mnuWireframe_, MenuItem::Wireframe}}) {
        QAction* action = entry.first;
        const MenuItem item = entry.second;
        action->setCheckable(true);
        action->setChecked(false);
        QObject::connect(action, &QAction::triggered, [this, action, item] {
            // Qt flips a checkable action before it fires; the handler must see the mark as it
            // was, since the mark is the only record of the switch.
            action->setChecked(!action->isChecked());
            if (events_) events_->menuClick(item);
        });
    }
}

void QtToolkit::setEventHandler(WindowEvents* events) {
    events_ = events;
    if (window_) window_->events = events;
}

void QtToolkit::show() {
    window_->show();
    // Qt delivers the first resize later; the viewer needs viewport and aspect before its first frame.
    if (events_) events_->resize();
}

void QtToolkit::repaint() { window_->requestUpdate(); }

void QtToolkit::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtToolkit::waitEvents() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

bool QtToolkit::isExposed() { return window_ && window_->isExposed(); }

bool QtToolkit::isMinimised() { return window_->windowStates().testFlag(Qt::WindowMinimized); }

double QtToolkit::clientWidth() { return window_->width() * window_->devicePixelRatio(); }

double QtToolkit::clientHeight() { return window_->height() * window_->devicePixelRatio(); }

void QtToolkit::popupMenu(int x, int y) { mnuContextual_->exec(window_->mapToGlobal(QPoint(x, y))); }

QAction* QtToolkit::action(MenuItem item) { return item == MenuItem::Lighting ? mnuLighting_ : mnuWireframe_; }

bool QtToolkit::isChecked(MenuItem item) { return action(item)->isChecked(); }

void QtToolkit::setChecked(MenuItem item, bool checked) { action(item)->setChecked(checked); }

int32_t QtToolkit::choosePixelFormat(const PixelFormatRequest&) {
    // One format is offered: the one the request maps to.
    return 1;
}

bool QtToolkit::setPixelFormat(int32_t index, const PixelFormatRequest& request) {
    if (index != 1) return false;
    window_->setFormat(surfaceFormatFor(request));
    window_->create();
    return true;
}

ContextHandle QtToolkit::createContext() {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(window_->requestedFormat());
    if (!context->create()) return 0;
    auto handle = reinterpret_cast<ContextHandle>(context.get());
    contexts_.push_back(std::move(context));
    return handle;
}

bool QtToolkit::makeCurrent(ContextHandle handle) {
    if (handle == 0) {
        if (current_) current_->doneCurrent();
        current_ = nullptr;
        return true;
    }
    for (auto& c : contexts_) {
        if (reinterpret_cast<ContextHandle>(c.get()) == handle) {
            if (!c->makeCurrent(window_.get())) return false;
            current_ = c.get();
            startingUp = false;
            return true;
        }
    }
    return false;
}

void QtToolkit::deleteContext(ContextHandle handle) {
    std::erase_if(contexts_, [&](const std::unique_ptr<QOpenGLContext>& c) {
        if (reinterpret_cast<ContextHandle>(c.get()) != handle) return false;
        if (current_ == c.get()) current_ = nullptr;
        return true;
    });
}

void QtToolkit::swapBuffers() {
    if (current_) current_->swapBuffers(window_.get());
}

uint32_t QtToolkit::tickCount() { return coarseTickFromNanoseconds(steadyNanoseconds()); }

int64_t QtToolkit::performanceFrequency() { return 1'000'000'000; }

int64_t QtToolkit::performanceCounter() { return static_cast<int64_t>(steadyNanoseconds()); }

std::string QtToolkit::executableDirectory() {
    // The real path of the executable, so a link to it finds the files beside the real one. Its
    // bytes as the file system has them: a QString would mangle a name that is not UTF-8.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) return exe.parent_path().string();
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

void QtToolkit::endProcess(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check that would run at exit; in the sanitizer build, run it here.
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace orsk
