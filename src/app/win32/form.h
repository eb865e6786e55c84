// The main window's form as the Win32 window builds it. The build generates the table
// (frm_main_form.h: kForm, kControls, kTabOrder) from the Qt window's form definition
// src/app/gui/frm_main.ui, so that both windows come from the one definition; the values are those
// of the .ui, positions in the parent's client area.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace torven::form {

struct Rect {
    int x;
    int y;
    int width;
    int height;
};

enum class Cursor { Inherited, Arrow, IBeam };

// One control. Group boxes hold other controls; everything else sits in a group box or on the
// form itself.
struct Control {
    const char* name;     // the .ui object name, e.g. "btnLink"
    const char* uiClass;  // the .ui class: QGroupBox, QLabel, QPushButton, QLineEdit,
                          // UpperCaseEdit, QComboBox, CloseUpComboBox or QListWidget
    int parent;           // the index of the group box holding it; -1 for the form
    Rect geometry;        // in the parent's client area
    const char* text;     // caption, title or initial text; "&" marks the accelerator
    bool enabled;
    bool alignRight;  // a label's text is right-aligned (otherwise left); always at the top
    int maxLength;    // an edit box's maximum length; 0 where none is set
    std::span<const char* const> items;  // a drop-down list's items
    int currentIndex;                    // a drop-down list's selected item; -1 for none
    Cursor cursor;
};

struct Form {
    const char* name;
    const char* className;  // the form's class, also the name of its window class
    const char* title;
    Rect geometry;  // the window's position on the screen and the size of its client area
    const char* fontFamily;
    int fontPointSize;
    Cursor cursor;
};

// The control identifier of the control at `index` of kControls. Clear of IDOK and IDCANCEL,
// which the dialog keys send.
constexpr int kFirstControlId = 100;
constexpr int ControlId(std::size_t index) {
    return kFirstControlId + static_cast<int>(index);
}

// The control's place in the form's client area: its own position plus its group boxes'.
template <std::size_t N>
constexpr Rect FormRect(const Control (&controls)[N], std::size_t index) {
    Rect r = controls[index].geometry;
    for (int p = controls[index].parent; p >= 0; p = controls[p].parent) {
        r.x += controls[p].geometry.x;
        r.y += controls[p].geometry.y;
    }
    return r;
}

// The index of the control named `name` in `controls`; -1 when there is none.
template <std::size_t N>
constexpr int IndexOf(const Control (&controls)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == controls[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace torven::form
