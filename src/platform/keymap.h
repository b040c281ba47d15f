// Maps the toolkit's key codes onto the virtual-key codes the viewer's key table uses.
#pragma once

#include <cstdint>
#include <map>

namespace orsk {

// qtKey is a Qt::Key value; keypad tells whether Qt flagged the key as on the numeric keypad;
// scanCode is the key's native scan code (on X11 its keycode, the evdev code + 8), 0 when unknown.
// A letter follows the layout's Latin letter, so that AZERTY's Z Q S D are Z Q S D. A letter key
// that gives no Latin letter in the layout (a Cyrillic or Greek letter, or a symbol such as Greek's
// Q) takes the US-layout letter of that physical key, so that W A S D stay where they are.
// Returns a code in 0..255, or -1 for a key that has none.
int virtualKeyCode(int qtKey, bool keypad, uint32_t scanCode);

// The code each physical key went down with. The code is worked out from the layout and the
// modifiers, which may change while the key is held (a layout switch, Num Lock, AltGr let go
// first); the release must lift the code the press set, or that code would stay held for ever.
class HeldKeys {
public:
    // The code a press sets: for a key already down (an auto-repeated press) the code it went
    // down with, else code, which the key then holds.
    int press(uint32_t scanCode, int code);
    // The code a release lifts: the one the key went down with, else code.
    int release(uint32_t scanCode, int code);
    // Forgets every key: releases made in another window never reach this one.
    void clear();

private:
    std::map<uint32_t, int> down_;  // by scan code; keys with no scan code are not kept
};

}  // namespace orsk
