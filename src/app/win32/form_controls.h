// The controls of a form table (form.h) in a Win32 window, as both the main window and the
// qualification dialog build them: what each Qt class of the definition becomes, made in the order
// of the tab key, placed and sized at the window's DPI with the form's font.
#pragma once

#include <windows.h>

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/win32/form.h"

namespace torven::win32 {

// What the controls of a form definition become on Win32.
enum class Kind {
    GroupBox,
    Label,
    Button,
    Edit,
    DropDownList,
    ListBox,
    CheckBox,
    ProgressBar,
    ListView,  // a table of rows with columns (report view)
};

constexpr Kind KindOf(std::string_view uiClass) {
    if (uiClass == "QGroupBox")
        return Kind::GroupBox;
    if (uiClass == "QLabel")
        return Kind::Label;
    if (uiClass == "QPushButton")
        return Kind::Button;
    if (uiClass == "QLineEdit" || uiClass == "UpperCaseEdit")
        return Kind::Edit;
    if (uiClass == "QComboBox" || uiClass == "CloseUpComboBox")
        return Kind::DropDownList;
    if (uiClass == "QListWidget")
        return Kind::ListBox;
    if (uiClass == "QCheckBox")
        return Kind::CheckBox;
    if (uiClass == "QProgressBar")
        return Kind::ProgressBar;
    if (uiClass == "QTreeWidget")
        return Kind::ListView;
    // Reached only in a constant evaluation (EveryControlHasAKind), where it stops the build.
    throw std::logic_error("a control of the form definition has no Win32 counterpart");
}

constexpr bool EveryControlHasAKind(std::span<const form::Control> controls) {
    for (const form::Control& c : controls) KindOf(c.uiClass);
    return true;
}

// The index of the control named `name`, for the controls a window's code works with: a name the
// definition lacks stops the build (in a constant evaluation).
constexpr int Required(std::span<const form::Control> controls, std::string_view name) {
    const int index = form::IndexOf(controls, name);
    if (index < 0)
        throw std::logic_error("the form definition lacks a control the window works with");
    return index;
}

HCURSOR CursorHandle(form::Cursor cursor);

// A control's text as it stands.
std::string WindowText(HWND window);
// The text of a drop-down list's selected item; empty when none is selected.
std::string SelectedItemText(HWND list);
// The blocks of `sector` in a drop-down list ("00", "01", ...), `selected` the selected one.
void FillBlockList(HWND list, int sector, int selected);
// `text` on the clipboard, its lines ended by CR LF as Windows' text format wants them.
void SetClipboardText(HWND owner, const std::string& text);

class FormControls {
  public:
    // A dropped-down list shows this many items before it scrolls.
    static constexpr int kDropDownCount = 8;

    FormControls(std::span<const form::Control> controls, std::span<const char* const> tabOrder)
        : controls_(controls), tabOrder_(tabOrder) {}

    // Makes every control in `parent`, with the identifier form::ControlId of its index, in the
    // order of the tab key: the tab stops as the form lists them, then the other controls that
    // take the focus, then the labels and last the group boxes, which so lie below the controls
    // they overlap. Returns the first tab stop. Throws std::runtime_error when one cannot be made.
    HWND Create(HWND parent, HINSTANCE instance) const;
    // Gives every control its place, its size and `font` at `dpi`.
    void Scale(HWND parent, UINT dpi, HFONT font) const;

    // The place of the control at `index` in the client area, at `dpi`.
    RECT Rect(int index, UINT dpi) const;
    HWND Control(HWND parent, int index) const;
    // The index of one of the controls of `parent`; -1 for any other window.
    int IndexOf(HWND parent, HWND control) const;
    int Count() const { return static_cast<int>(controls_.size()); }
    const form::Control& At(int index) const { return controls_[static_cast<std::size_t>(index)]; }

  private:
    std::span<const form::Control> controls_;
    std::span<const char* const> tabOrder_;
};

}  // namespace torven::win32
