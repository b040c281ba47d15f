// The start-up steps, in the order the load handler runs them.
#include "app/startup.h"

#include <cstdio>

#include "camera/camera.h"
#include "render/gl_state.h"
#include "scene/format.h"
#include "scene/geometry.h"
#include "scene/tga.h"

namespace orsk {

namespace {

void contextStep(FrmMain& form) {
    // Later steps make GL calls, so without a current context start-up ends here with status 1.
    if (createRenderContext(form.state, form.toolkit)) return;
    std::fprintf(stderr, "orsk-multipass: no OpenGL context could be made on this display\n");
    form.toolkit.endProcess(1);
}

// Its first resize sets viewport, aspect and projection while the context is current.
void showStep(FrmMain& form) {
    form.toolkit.show();
    form.toolkit.repaint();
}

void fixedStateStep(FrmMain&) { setFixedGlState(); }

void loadTexture(AppState& state, const std::string& directory, const TextureFile& file) {
    // The name is stored as returned, 0 included, so a texture that could not be loaded does not
    // stop start-up the way refused geometry does.
    const int32_t name = loadTextureTGA(directory + "/" + file.name, directory);
    if (file.lightmap)
        state.lightmapTextures[static_cast<std::size_t>(file.slot)] = name;
    else
        state.baseTextures[static_cast<std::size_t>(file.slot)] = name;
}

// StartupStep::run is a plain function pointer that takes only the form, so the texture's index is
// fixed at compile time and each texture gets its own function.
template <TextureFileIndex Texture>
void textureStep(FrmMain& form) {
    loadTexture(form.state, form.toolkit.executableDirectory(), TextureFiles[Texture]);
}

void geometryStep(FrmMain& form) {
    if (!loadGeometry(form.state, form.toolkit.executableDirectory())) form.toolkit.endProcess(1);
}

// Works on the vertices that geometryStep has put in the state, so it must run after it.
void batchesStep(FrmMain& form) { buildBatches(form.state); }

void cameraStep(FrmMain& form) { placeCamera(form.state.camera); }

}  // namespace

// Order matters: the context comes before everything that touches GL, including the resize that
// showing the window brings, and geometry comes before batches.
const std::array<StartupStep, 10> StartupSteps{{
    {"context", contextStep},
    {ShowStep, showStep},
    {"fixed GL state", fixedStateStep},
    {TextureFiles[WallTexture].name, textureStep<WallTexture>},
    {TextureFiles[GroundTexture].name, textureStep<GroundTexture>},
    {TextureFiles[RoofTexture].name, textureStep<RoofTexture>},
    {TextureFiles[LightmapTexture].name, textureStep<LightmapTexture>},
    {"geometry", geometryStep},
    {"batches", batchesStep},
    {"camera", cameraStep},
}};

void runStartup(FrmMain& form, const std::function<void(const StartupStep&)>& afterStep) {
    for (const StartupStep& step : StartupSteps) {
        step.run(form);
        // An empty std::function throws when called, hence the test; a step that ends the process
        // never gets this far.
        if (afterStep) afterStep(step);
    }
}

}  // namespace orsk
