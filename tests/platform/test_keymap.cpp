// Toolkit keys to virtual-key codes.
#include <gtest/gtest.h>

#include <Qt>

#include "platform/keymap.h"

using namespace orsk;

namespace {

// X keycodes of some keys of the standard PC keyboard, by their US-layout legends.
constexpr uint32_t ScanQ = 24, ScanW = 25, ScanA = 38, ScanL = 46, ScanSemicolon = 47, ScanZ = 52, ScanM = 58,
                   ScanComma = 59, ScanMinus = 20, ScanEqual = 21, ScanFive = 14, ScanKeypadMinus = 82,
                   ScanKeypadPlus = 86, ScanKeypadFive = 84;

}  // namespace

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
        EXPECT_EQ(virtualKeyCode(c.qtKey, c.keypad, 0), c.code) << std::hex << c.qtKey;
    }
}

TEST(KeyMap, KeysWithoutACodeGiveMinusOne) {
    for (int key : {int(Qt::Key_unknown), int(Qt::Key_Eacute), int(Qt::Key_MediaPlay), 0x20AC /* euro */})
        EXPECT_EQ(virtualKeyCode(key, false, 0), -1) << std::hex << key;
}

TEST(KeyMap, LettersFollowTheLayoutsLatinLetterElseThePhysicalKeysUsLetter) {
    struct Case {
        const char* what;
        int qtKey;  // what Qt reports for the key under that layout
        bool keypad;
        uint32_t scanCode;
        int code;
    };
    for (Case c : {
             Case{"US W", Qt::Key_W, false, ScanW, 'W'},
             // AZERTY: the layout's letters win, wherever its keys sit.
             Case{"AZERTY A on the US Q key", Qt::Key_A, false, ScanQ, 'A'},
             Case{"AZERTY Z on the US W key", Qt::Key_Z, false, ScanW, 'Z'},
             Case{"AZERTY Q on the US A key", Qt::Key_Q, false, ScanA, 'Q'},
             Case{"AZERTY W on the US Z key", Qt::Key_W, false, ScanZ, 'W'},
             Case{"AZERTY M right of L", Qt::Key_M, false, ScanSemicolon, 'M'},
             // Russian: no Latin letters, so the physical key's US letter.
             Case{"Russian TSE on the W key", 0x0426, false, ScanW, 'W'},
             Case{"Russian EF on the A key", 0x0424, false, ScanA, 'A'},
             Case{"Russian DE on the L key", 0x0414, false, ScanL, 'L'},
             Case{"Russian YA on the Z key", 0x042F, false, ScanZ, 'Z'},
             Case{"Russian SOFT SIGN on the M key", 0x042C, false, ScanM, 'M'},
             Case{"Russian BE on the comma key", 0x0411, false, ScanComma, -1},
             // Greek: a final sigma on W, and a semicolon on Q, which is still the Q key.
             Case{"Greek SIGMA on the W key", 0x03A3, false, ScanW, 'W'},
             Case{"Greek semicolon on the Q key", Qt::Key_Semicolon, false, ScanQ, 'Q'},
             // No scan code: nothing to fall back on.
             Case{"Cyrillic from nowhere", 0x0426, false, 0, -1},
             // The keypad stays apart from the main row.
             Case{"keypad minus", Qt::Key_Minus, true, ScanKeypadMinus, 109},
             Case{"keypad plus", Qt::Key_Plus, true, ScanKeypadPlus, 107},
             Case{"keypad 5", Qt::Key_5, true, ScanKeypadFive, 101},
             Case{"main-row minus", Qt::Key_Minus, false, ScanMinus, 189},
             Case{"main-row plus", Qt::Key_Plus, false, ScanEqual, 187},
             Case{"main-row 5", Qt::Key_5, false, ScanFive, 53},
             Case{"Russian full stop on the slash key", Qt::Key_Period, false, 61, 190},
         }) {
        EXPECT_EQ(virtualKeyCode(c.qtKey, c.keypad, c.scanCode), c.code) << c.what;
    }
}

TEST(HeldKeys, AReleaseLiftsTheCodeItsPressSet) {
    HeldKeys held;
    // Pressed as AZERTY's A; the layout switches to US before the key comes up.
    EXPECT_EQ(held.press(ScanQ, 'A'), 'A');
    EXPECT_EQ(held.release(ScanQ, 'Q'), 'A');
    // Released once: the next release of that key is worked out afresh.
    EXPECT_EQ(held.release(ScanQ, 'Q'), 'Q');

    // Auto-repeated presses keep the code the key went down with.
    EXPECT_EQ(held.press(ScanW, 'Z'), 'Z');
    EXPECT_EQ(held.press(ScanW, 'W'), 'Z');
    EXPECT_EQ(held.release(ScanW, 'W'), 'Z');

    // Keypad 8 pressed with Num Lock on, released with it off.
    EXPECT_EQ(held.press(80, 104), 104);
    EXPECT_EQ(held.release(80, 38), 104);

    // Two keys down at once are kept apart.
    held.press(ScanA, 'Q');
    held.press(ScanZ, 'W');
    EXPECT_EQ(held.release(ScanZ, 'Z'), 'W');
    EXPECT_EQ(held.release(ScanA, 'A'), 'Q');
}

TEST(HeldKeys, KeysWithoutAScanCodeAndForgottenKeysAreWorkedOutAfresh) {
    HeldKeys held;
    EXPECT_EQ(held.press(0, 'A'), 'A');
    EXPECT_EQ(held.press(0, 'Q'), 'Q');
    EXPECT_EQ(held.release(0, 'Z'), 'Z');

    held.press(ScanQ, 'A');
    held.clear();  // the window lost the keyboard; the release went elsewhere
    EXPECT_EQ(held.press(ScanQ, 'Q'), 'Q');
    EXPECT_EQ(held.release(ScanQ, 'Q'), 'Q');
}
