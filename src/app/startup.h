// Start-up as one list of named steps: the load handler runs them in order, and the benchmarks
// time the very same list.
#pragma once

#include <array>
#include <functional>

#include "app/frmMain.h"

namespace orsk {

struct StartupStep {
    const char* name;
    // Ends the process (one line on stderr, status 1) where start-up cannot go on.
    void (*run)(FrmMain& form);
};

// The step that shows the window, after which it may be waited for.
inline constexpr const char* ShowStep = "show";

// Context, show, fixed GL state, the four textures, geometry, batches, camera.
extern const std::array<StartupStep, 10> StartupSteps;

// Runs every step in order; `afterStep`, when given, is called after each one.
void runStartup(FrmMain& form, const std::function<void(const StartupStep&)>& afterStep = {});

}  // namespace orsk
