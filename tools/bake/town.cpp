// Lays out the bundled town square around the viewer's start at
// (-128, 40, 0) looking along +x (+z is to the right on screen).
#include "town.h"

namespace orsk {

namespace {

// Subtle differences in stone colour between houses.
const Vec3 kTints[] = {
    {1.00f, 0.97f, 0.92f}, {0.95f, 0.96f, 1.00f}, {1.00f, 0.92f, 0.86f}, {0.96f, 1.00f, 0.94f},
    {1.00f, 1.00f, 1.00f}, {0.93f, 0.90f, 0.88f}, {1.00f, 0.95f, 0.97f},
};

HouseDesc house(float x0, float z0, float x1, float z1, float height, float rise, int front, int tint) {
    HouseDesc h;
    h.x0 = x0, h.z0 = z0, h.x1 = x1, h.z1 = z1;
    h.height = height;
    h.rise = rise;
    h.front = front;
    h.tint = kTints[tint % 7];
    return h;
}

}  // namespace

Scene buildTown() {
    Scene s;
    addGround(s, -384, -384, 704, 384, 64);

    // Left side of the square, fronts facing +z onto it.
    const float L0 = -240, L1 = -150;
    // Houses either share a wall or leave an alley wide enough for daylight.
    addHouse(s, house(-130, L0, -56, L1, 86, 38, 2, 0));
    addHouse(s, house(-56, L0, 18, L1, 96, 40, 2, 1));
    {
        HouseDesc h = house(34, L0, 100, L1, 132, 0, 2, 2);
        h.roof = RoofKind::Flat;
        h.sideWindows = true;
        addHouse(s, h);
    }
    addHouse(s, house(100, L0, 172, L1, 90, 42, 2, 3));
    addHouse(s, house(172, L0, 260, L1, 112, 44, 2, 4));

    // Right side, fronts facing -z.
    const float R0 = 150, R1 = 240;
    addHouse(s, house(-130, R0, -50, R1, 92, 40, 0, 5));
    addHouse(s, house(-50, R0, 30, R1, 84, 36, 0, 6));
    {
        HouseDesc h = house(46, R0, 112, R1, 128, 46, 0, 0);
        h.sideWindows = true;
        addHouse(s, h);
    }
    addHouse(s, house(112, R0, 184, R1, 96, 40, 0, 1));
    addHouse(s, house(184, R0, 260, R1, 104, 42, 0, 2));

    // Far side, fronts facing -x towards the start, ridges along z.
    const float F0 = 260, F1 = 340;
    auto far = [&](float z0, float z1, float height, float rise, int tint) {
        HouseDesc h = house(F0, z0, F1, z1, height, rise, 3, tint);
        h.ridgeAlongX = false;
        addHouse(s, h);
    };
    far(-340, -248, 100, 44, 3);
    far(-248, -150, 88, 40, 4);
    far(-150, -50, 120, 44, 5);
    far(50, 142, 96, 40, 6);
    far(142, 240, 110, 44, 0);
    far(240, 340, 92, 40, 1);

    // The gate tower straight ahead, with a passage through it.
    {
        HouseDesc h = house(F0, -50, F1, 50, 170, 72, 3, 5);
        h.roof = RoofKind::Pyramid;
        h.sideWindows = true;
        h.windowsFrom = 80;
        h.storey = 45;
        h.passageWidth = 52;
        h.passageSpring = 50;
        addHouse(s, h);
    }

    // The street beyond the gate, seen through the arch.
    addHouse(s, house(400, -170, 470, -60, 100, 40, 3, 2));
    addHouse(s, house(400, 60, 470, 170, 110, 44, 3, 3));
    {
        HouseDesc h = house(520, -60, 600, 60, 120, 46, 3, 4);
        h.ridgeAlongX = false;
        addHouse(s, h);
    }
    addHouse(s, house(400, -310, 470, -190, 90, 40, 3, 6));
    addHouse(s, house(400, 190, 470, 310, 96, 40, 3, 0));

    // Behind the start, so turning round shows more than empty ground.
    {
        HouseDesc h = house(-320, -210, -250, 0, 90, 40, 1, 1);
        h.ridgeAlongX = false;
        addHouse(s, h);
        h = house(-320, 0, -250, 210, 100, 42, 1, 3);
        h.ridgeAlongX = false;
        addHouse(s, h);
    }

    // A monument off the square's centre line, to throw a shadow across it.
    {
        HouseDesc plinth = house(20, -64, 48, -36, 12, 0, -1, 5);
        plinth.roof = RoofKind::Flat;
        addHouse(s, plinth);
        HouseDesc column = house(28, -56, 40, -44, 84, 16, -1, 5);
        column.roof = RoofKind::Pyramid;
        addHouse(s, column);
    }
    return s;
}

}  // namespace orsk
