// A form as a Win32 window builds it. The build generates each table (kForm, kControls, kTabOrder)
// from the Qt window's form definition: frm_main_form.h from src/app/gui/frm_main.ui (namespace
// torven::form), qualify_dialog_form.h from src/app/gui/qualify_dialog.ui (torven::qualify_form),
// so that both windows come from the one definition; the values are those of the .ui, positions
// in the parent's client area.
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
                          // UpperCaseEdit, QComboBox, CloseUpComboBox, QListWidget, QCheckBox,
                          // QProgressBar or QTreeWidget (a table of rows)
    int parent;           // the index of the group box holding it; -1 for the form
    Rect geometry;        // in the parent's client area
    const char* text;     // caption, title or initial text; "&" marks the accelerator
    bool enabled;
    bool alignRight;  // a label's text is right-aligned (otherwise left); always at the top
    int maxLength;    // an edit box's maximum length; 0 where none is set
    std::span<const char* const> items;  // a drop-down list's items
    int currentIndex;                    // a drop-down list's selected item; -1 for none
    Cursor cursor;
    bool password;               // an edit box shows no text (its characters as dots)
    bool isDefault;              // the push button Enter clicks
    const char* buddy;           // a label's: the control it names (and takes the focus for)
    const char* accessibleName;  // a control's name for a screen reader where no label names it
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
constexpr Rect FormRect(std::span<const Control> controls, std::size_t index) {
    Rect r = controls[index].geometry;
    for (int p = controls[index].parent; p >= 0; p = controls[p].parent) {
        r.x += controls[p].geometry.x;
        r.y += controls[p].geometry.y;
    }
    return r;
}

// The index of the control named `name` in `controls`; -1 when there is none.
constexpr int IndexOf(std::span<const Control> controls, std::string_view name) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (name == controls[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace torven::form
