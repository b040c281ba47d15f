// Lays out the bundled town square around the viewer's start at
// (-128, 40, 0) looking along +x (+z is to the right on screen).
#include "town/town.h"

#include <iterator>

namespace orsk::bake {

namespace {

// Subtle differences in stone colour between houses.
const Vec3 Tints[] = {
    {1.00f, 0.97f, 0.92f}, {0.95f, 0.96f, 1.00f}, {1.00f, 0.92f, 0.86f}, {0.96f, 1.00f, 0.94f},
    {1.00f, 1.00f, 1.00f}, {0.93f, 0.90f, 0.88f}, {1.00f, 0.95f, 0.97f},
};

HouseDesc house(float x0, float z0, float x1, float z1, float height, float rise, int front, int tint) {
    HouseDesc desc;
    desc.x0 = x0, desc.z0 = z0, desc.x1 = x1, desc.z1 = z1;
    desc.height = height;
    desc.rise = rise;
    desc.front = front;
    desc.tint = Tints[static_cast<size_t>(tint) % std::size(Tints)];
    return desc;
}

// Left side of the square, fronts facing +z onto it. Houses either share a wall or leave an alley
// wide enough for daylight.
void addLeftSide(Scene& town) {
    const float LeftBack = -240, LeftFront = -150;
    addHouse(town, house(-130, LeftBack, -56, LeftFront, 86, 38, 2, 0));
    addHouse(town, house(-56, LeftBack, 18, LeftFront, 96, 40, 2, 1));
    HouseDesc flat = house(34, LeftBack, 100, LeftFront, 132, 0, 2, 2);
    flat.roof = RoofKind::Flat;
    flat.sideWindows = true;
    addHouse(town, flat);
    addHouse(town, house(100, LeftBack, 172, LeftFront, 90, 42, 2, 3));
    addHouse(town, house(172, LeftBack, 260, LeftFront, 112, 44, 2, 4));
}

// Right side, fronts facing -z.
void addRightSide(Scene& town) {
    const float RightFront = 150, RightBack = 240;
    addHouse(town, house(-130, RightFront, -50, RightBack, 92, 40, 0, 5));
    addHouse(town, house(-50, RightFront, 30, RightBack, 84, 36, 0, 6));
    HouseDesc tall = house(46, RightFront, 112, RightBack, 128, 46, 0, 0);
    tall.sideWindows = true;
    addHouse(town, tall);
    addHouse(town, house(112, RightFront, 184, RightBack, 96, 40, 0, 1));
    addHouse(town, house(184, RightFront, 260, RightBack, 104, 42, 0, 2));
}

// Far side, fronts facing -x towards the start, ridges along z, with the gate tower straight ahead
// and a passage through it.
void addFarSide(Scene& town) {
    const float FarFront = 260, FarBack = 340;
    auto far = [&](float z0, float z1, float height, float rise, int tint) {
        HouseDesc desc = house(FarFront, z0, FarBack, z1, height, rise, 3, tint);
        desc.ridgeAlongX = false;
        addHouse(town, desc);
    };
    far(-340, -248, 100, 44, 3);
    far(-248, -150, 88, 40, 4);
    far(-150, -50, 120, 44, 5);
    far(50, 142, 96, 40, 6);
    far(142, 240, 110, 44, 0);
    far(240, 340, 92, 40, 1);

    HouseDesc gate = house(FarFront, -50, FarBack, 50, 170, 72, 3, 5);
    gate.roof = RoofKind::Pyramid;
    gate.sideWindows = true;
    gate.windowsFrom = 80;
    gate.storey = 45;
    gate.passageWidth = 52;
    gate.passageSpring = 50;
    addHouse(town, gate);
}

// The street beyond the gate, seen through the arch.
void addStreetBeyondTheGate(Scene& town) {
    addHouse(town, house(400, -170, 470, -60, 100, 40, 3, 2));
    addHouse(town, house(400, 60, 470, 170, 110, 44, 3, 3));
    HouseDesc end = house(520, -60, 600, 60, 120, 46, 3, 4);
    end.ridgeAlongX = false;
    addHouse(town, end);
    addHouse(town, house(400, -310, 470, -190, 90, 40, 3, 6));
    addHouse(town, house(400, 190, 470, 310, 96, 40, 3, 0));
}

// Behind the start, so turning round shows more than empty ground.
void addHousesBehindTheStart(Scene& town) {
    HouseDesc desc = house(-320, -210, -250, 0, 90, 40, 1, 1);
    desc.ridgeAlongX = false;
    addHouse(town, desc);
    desc = house(-320, 0, -250, 210, 100, 42, 1, 3);
    desc.ridgeAlongX = false;
    addHouse(town, desc);
}

// A monument off the square's centre line, to throw a shadow across it.
void addMonument(Scene& town) {
    HouseDesc plinth = house(20, -64, 48, -36, 12, 0, -1, 5);
    plinth.roof = RoofKind::Flat;
    addHouse(town, plinth);
    HouseDesc column = house(28, -56, 40, -44, 84, 16, -1, 5);
    column.roof = RoofKind::Pyramid;
    addHouse(town, column);
}

}  // namespace

Scene buildTown() {
    Scene town;
    addGround(town, -384, -384, 704, 384, 64);
    addLeftSide(town);
    addRightSide(town);
    addFarSide(town);
    addStreetBeyondTheGate(town);
    addHousesBehindTheStart(town);
    addMonument(town);
    return town;
}

}  // namespace orsk::bake
