// The main window's menu bar, one definition for both windows, as the form has one: the menus
// above the form in order, their items with the letter Alt reaches them by ("&" marks it) and the
// key that runs them, and the command each runs. The Qt window makes its QMenuBar from it, the
// Win32 window its HMENU; the form's client area below stays as frm_main.ui designs it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "version.h"

namespace torven::main_menu {

enum class Command { QualifyReader = 1, ExchangeTrace, Manual, About };

struct Item {
    const char* text;      // "&" marks the accelerator; nullptr: a separator
    const char* shortcut;  // the key that runs it, in the portable form "Ctrl+T"; "" for none
    Command command;
};

struct Menu {
    const char* title;
    std::span<const Item> items;
};

inline constexpr Item kToolsItems[] = {
    {"&Qualify reader...", "", Command::QualifyReader},
    {"Exchange &trace", "", Command::ExchangeTrace},
};
inline constexpr Item kHelpItems[] = {
    {"&Manual", "F1", Command::Manual},
    {nullptr, "", Command::Manual},
    {"&About TORVEN-M1 Value Test", "", Command::About},
};
inline constexpr Menu kMenus[] = {
    {"&Tools", kToolsItems},
    {"&Help", kHelpItems},
};

// The item that runs `command` (every command has one).
constexpr const Item& ItemOf(Command command) {
    for (const Menu& menu : kMenus) {
        for (const Item& item : menu.items) {
            if (item.text != nullptr && item.command == command)
                return item;
        }
    }
    throw "a command without a menu item";
}

// Runs `command` in `window`, which has a member for each.
template <typename Window>
void Run(Window& window, Command command) {
    switch (command) {
        case Command::QualifyReader:
            return window.QualifyReader();
        case Command::ExchangeTrace:
            return window.ShowExchangeTrace();
        case Command::Manual:
            return window.ShowManual();
        case Command::About:
            return window.ShowAbout();
    }
}

// The Manual: the window's manual page, which the desktop opens by this address where it can;
// else the dialog says how to read it.
inline constexpr char kManualAddress[] = "man:torven-m1(1)";
inline constexpr char kManualHint[] =
    "The manual is the manual page torven-m1(1): in a terminal, man torven-m1 (the command line: "
    "man torven-m1-cli; both come with the Debian package). The README of the source tree "
    "describes the tool on Windows too.";

// Help > About: the tool, its version and its license.
inline std::string AboutText() {
    return "TORVEN-M1 Value Test " + std::string(kVersion) +
           "\n\nTests a MIFARE Classic card reader module on a serial port: link, read, write, "
           "increment, decrement, write key A, and qualify the reader against every rule the tool "
           "relies on.\n\nLicense: Expat.";
}

}  // namespace torven::main_menu
