// The room and the courtyard: built from the same walls, houses and ground as the town.
#include "town/reference_scenes.h"

#include <stdexcept>

#include "town/town.h"

namespace orsk::bake {

Scene buildRoom() {
    Scene scene;
    addGround(scene, -240, -240, 240, 240, 64);
    // Walls face into the room: their `inside` is outside it. The window is in the +z wall, on
    // the side of the default sun.
    const float x0 = -80, x1 = 80, z0 = -60, z1 = 60, height = 70;
    auto wall = [&](Vec3 a, Vec3 b, Vec3 away, std::vector<Opening> openings) {
        WallDesc desc;
        desc.a = a, desc.b = b, desc.inside = away;
        desc.bottom = -2, desc.top = height;
        desc.openings = std::move(openings);
        desc.cell = 32;
        addWall(scene, desc);
    };
    Opening window{50, 20, 110, 55};
    window.depth = 0;
    wall({x0, 0, z1}, {x1, 0, z1}, {0, 0, 1000}, {window});
    wall({x1, 0, z1}, {x1, 0, z0}, {1000, 0, 0}, {});
    wall({x1, 0, z0}, {x0, 0, z0}, {0, 0, -1000}, {});
    wall({x0, 0, z0}, {x0, 0, z1}, {-1000, 0, 0}, {});
    addQuad(scene, RoofSlot, {x0, height, z0}, {x1, height, z0}, {x1, height, z1}, {x0, height, z1}, {0, -1, 0},
            {1, 1, 1}, 5, 4);
    return scene;
}

Scene buildCourtyard() {
    Scene scene;
    addGround(scene, -320, -320, 320, 320, 64);
    auto block = [&](float x0, float z0, float x1, float z1, float height, RoofKind roof, bool alongX) {
        HouseDesc house;
        house.x0 = x0, house.z0 = z0, house.x1 = x1, house.z1 = z1;
        house.height = height;
        house.rise = 30;
        house.roof = roof;
        house.ridgeAlongX = alongX;
        addHouse(scene, house);
    };
    // Four wings round a 160 x 160 yard, with gaps at two corners for the low sun to reach in.
    block(-120, -120, 60, -80, 60, RoofKind::Gable, true);
    block(80, -120, 120, 120, 70, RoofKind::Flat, false);
    block(-60, 80, 80, 120, 50, RoofKind::Gable, true);
    block(-120, -60, -80, 120, 60, RoofKind::Gable, false);
    return scene;
}

const std::vector<std::string>& sceneNames() {
    static const std::vector<std::string> names{"town", "room", "courtyard"};
    return names;
}

Scene buildNamedScene(const std::string& name) {
    if (name == "town") return buildTown();
    if (name == "room") return buildRoom();
    if (name == "courtyard") return buildCourtyard();
    throw std::invalid_argument("no scene called '" + name + "'");
}

}  // namespace orsk::bake
