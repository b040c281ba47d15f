// Toolkit keys to virtual-key codes.
#include <gtest/gtest.h>

#include <Qt>

#include "platform/keymap.h"

using namespace orsk;

TEST(KeyMap, MapsTheKeysTheViewerReads) {
    struct Case {
        int qtKey;
        bool keypad;
        int code;
    };
    for (Case c : {Case{Qt::Key_A, false, 65}, Case{Qt::Key_Z, false, 90}, Case{Qt::Key_W, false, 87},
                   Case{Qt::Key_Left, false, 37}, Case{Qt::Key_Up, false, 38}, Case{Qt::Key_Right, false, 39},
                   Case{Qt::Key_Down, false, 40}, Case{Qt::Key_Escape, false, 27},
                   Case{Qt::Key_Minus, true, 109}, Case{Qt::Key_Plus, true, 107},
                   Case{Qt::Key_Minus, false, 189}, Case{Qt::Key_Plus, false, 187}, Case{Qt::Key_Equal, false, 187},
                   Case{Qt::Key_5, true, 101}, Case{Qt::Key_5, false, 53}, Case{Qt::Key_Space, false, 32}}) {
        EXPECT_EQ(virtualKeyCode(c.qtKey, c.keypad), c.code) << std::hex << c.qtKey;
    }
}

TEST(KeyMap, KeysWithoutACodeGiveMinusOne) {
    for (int key : {int(Qt::Key_unknown), int(Qt::Key_Eacute), int(Qt::Key_MediaPlay), 0x20AC /* euro */})
        EXPECT_EQ(virtualKeyCode(key, false), -1) << std::hex << key;
}
