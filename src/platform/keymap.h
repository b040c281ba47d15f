// Maps the toolkit's key codes onto the virtual-key codes the viewer's key table uses.
#pragma once

namespace orsk {

// qtKey is a Qt::Key value; keypad tells whether Qt flagged the key as on the numeric keypad.
// Returns a code in 0..255, or -1 for a key that has none.
int virtualKeyCode(int qtKey, bool keypad);

}  // namespace orsk
