// The toolkit on Qt 6: a QWindow with an OpenGL surface, QOpenGLContext, QMenu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Toolkit.h"

class QApplication;
class QMenu;
class QAction;
class QOpenGLContext;
class QSurfaceFormat;

namespace orsk {

class ViewerWindow;

// Maps the pixel-format request onto a context format. The request's alpha bits are 0, so no
// alpha buffer is asked for: with one the window turns see-through under a compositing window
// manager, because the clear colour's alpha is 0.
QSurfaceFormat surfaceFormatFor(const PixelFormatRequest& request);

class QtToolkit final : public Toolkit {
public:
    // Ends the process with one plain line on stderr when there is no display. Qt sees only the
    // program's name, never the command line.
    explicit QtToolkit(const char* programName);
    ~QtToolkit() override;

    void createWindow(const std::string& caption, int width, int height) override;
    void setEventHandler(WindowEvents* events) override;
    void show() override;
    void repaint() override;
    void processEvents() override;
    void waitEvents() override;
    bool isExposed() override;
    bool isMinimised() override;
    double clientWidth() override;
    double clientHeight() override;
    void popupMenu(int x, int y) override;
    bool isChecked(MenuItem item) override;
    void setChecked(MenuItem item, bool checked) override;

    int32_t choosePixelFormat(const PixelFormatRequest& request) override;
    bool setPixelFormat(int32_t index, const PixelFormatRequest& request) override;
    ContextHandle createContext() override;
    bool makeCurrent(ContextHandle context) override;
    void deleteContext(ContextHandle context) override;
    void swapBuffers() override;
    void initBitmapFont() override;

    uint32_t tickCount() override;
    int64_t performanceFrequency() override;
    int64_t performanceCounter() override;

    std::string executableDirectory() override;
    [[noreturn]] void endProcess(int status) override;

private:
    QAction* action(MenuItem item);

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<ViewerWindow> window_;
    std::unique_ptr<QMenu> mnuContextual_;
    QAction* mnuLighting_ = nullptr;
    QAction* mnuWireframe_ = nullptr;
    std::vector<std::unique_ptr<QOpenGLContext>> contexts_;
    QOpenGLContext* current_ = nullptr;
    WindowEvents* events_ = nullptr;
    bool wasMinimised_ = false;
    std::string programName_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
};

}  // namespace orsk
