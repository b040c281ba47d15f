// Qt key values to virtual-key codes.
#include "platform/keymap.h"

#include <Qt>

#include <string_view>

namespace orsk {

namespace {

// The letter keys of the standard PC keyboard by X keycode, with their US-layout letters.
struct LetterRow {
    uint32_t firstScanCode;
    std::string_view letters;
};
constexpr LetterRow LetterRows[] = {{24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};

// The lower bound is tested first so the unsigned subtraction cannot wrap. Keycode 38 gives index
// 0 of the second row, 'A'; 34 is past the ten letters starting at 24 and below 38, so it gives
// -1, as does an unknown scan code of 0.
int usLetterAt(uint32_t scanCode) {
    for (const LetterRow& row : LetterRows)
        if (scanCode >= row.firstScanCode && scanCode - row.firstScanCode < row.letters.size())
            return row.letters[scanCode - row.firstScanCode];
    return -1;
}

}  // namespace

int virtualKeyCode(int qtKey, bool keypad, uint32_t scanCode) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;  // 65..90, upper case even with Shift
    // Must come before the digit and punctuation cases: a Greek layout's Q key (keycode 24)
    // arrives as a semicolon and has to give 81, not 186.
    if (int letter = usLetterAt(scanCode); letter >= 0) return letter;
    // Key_0 is 48, so 5 on the main row stays 53 while keypad 5 becomes 96 + 5 = 101.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return keypad ? 96 + (qtKey - Qt::Key_0) : qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return: return 13;
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Asterisk: return keypad ? 106 : -1;
    case Qt::Key_Plus: return keypad ? 107 : 187;
    case Qt::Key_Minus: return keypad ? 109 : 189;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Period: return keypad ? 110 : 190;
    case Qt::Key_Slash: return keypad ? 111 : 191;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    default: return -1;
    }
}

// try_emplace leaves an existing entry alone, so an auto-repeat returns the first code even if
// `code` now differs. Scan code 0 is not stored, since unrelated unknown keys would share one
// entry.
int HeldKeys::press(uint32_t scanCode, int code) {
    if (scanCode == 0) return code;
    return down_.try_emplace(scanCode, code).first->second;
}

int HeldKeys::release(uint32_t scanCode, int code) {
    auto held = down_.find(scanCode);
    if (held == down_.end()) return code;
    // Copied before the erase, which invalidates the iterator. Erasing lets the key's next press
    // take a fresh code.
    int pressed = held->second;
    down_.erase(held);
    return pressed;
}

void HeldKeys::clear() { down_.clear(); }

}  // namespace orsk
