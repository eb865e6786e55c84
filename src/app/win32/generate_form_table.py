#!/usr/bin/env python3
"""Writes the form table of the Win32 window from the Qt window's form definition.

    generate_form_table.py FORM.ui OUTPUT.h [NAMESPACE]

The Win32 window builds its controls from this table, so the two windows share one definition:
every control's class, parent, geometry, text, items, selection, maximum length, flags and cursor,
the label each is named by, the form's class, title, geometry, font and cursor, and the tab order.
The table carries the values as the .ui states them (positions relative to the parent group box);
what a Qt class becomes on Win32 is the window's own business. NAMESPACE is the table's, below
torven (default: form, the main window's); the qualification dialog's is qualify_form.

A property the table does not carry stops the build with its name, so that nothing set in the
.ui is silently lost on Windows. Run by the build; python3 and its XML parser are all it needs.
"""
import sys
import xml.etree.ElementTree as ET

# The properties the table carries, by kind of widget. Every widget may be disabled; the form and
# the group boxes may have a cursor of their own (the other controls keep the system's).
COMMON = {"geometry", "enabled"}
CARRIED = {
    "QGroupBox": {"title", "cursor"},
    "QLabel": {"text", "alignment", "buddy", "wordWrap"},
    "QPushButton": {"text", "autoDefault", "default"},
    "QLineEdit": {"text", "maxLength", "echoMode"},
    "UpperCaseEdit": {"text", "maxLength"},
    "QComboBox": {"currentIndex"},
    "CloseUpComboBox": {"currentIndex"},
    "QListWidget": {"sortingEnabled", "uniformItemSizes"},
    "QCheckBox": {"text"},
    "QProgressBar": {"value", "accessibleName"},
    "QTreeWidget": {"rootIsDecorated", "uniformRowHeights", "accessibleName"},
}
# Properties that only say what a Win32 control always does; any other value cannot be carried.
FIXED = {
    "autoDefault": "false",  # a push button never becomes the default one by taking focus
    "sortingEnabled": "false",  # a list box keeps its lines in the order they were added
    "uniformItemSizes": "true",  # every line of a list box has the one height
    "rootIsDecorated": "false",  # a list view's rows are a table, not a tree
    "uniformRowHeights": "true",  # every row of a list view has the one height
    "wordWrap": "true",  # a static text wraps its words
    "value": "0",  # a progress bar starts empty
}
ECHO_MODES = {"QLineEdit::Normal": False, "QLineEdit::Password": True}
CURSORS = {"ArrowCursor": "Arrow", "IBeamCursor": "IBeam"}
FORM_PROPERTIES = {"geometry", "cursor", "font", "windowTitle"}


class FormError(Exception):
    pass


def properties(widget):
    return {p.get("name"): p for p in widget.findall("property")}


def text_of(prop):
    string = prop.find("string")
    return "" if string is None or string.text is None else string.text


def rect_of(prop):
    rect = prop.find("rect")
    return tuple(int(rect.find(k).text) for k in ("x", "y", "width", "height"))


def bool_of(prop):
    return prop.find("bool").text == "true"


def cursor_of(props, where):
    if "cursor" not in props:
        return "Inherited"
    shape = props["cursor"].find("cursorShape").text
    if shape not in CURSORS:
        raise FormError(f"{where}: cursor {shape} is not carried to the Win32 window")
    return CURSORS[shape]


def c_string(text):
    """A C++ string literal of single-byte text; octal escapes keep following digits apart."""
    try:
        data = text.encode("latin-1")
    except UnicodeEncodeError:
        raise FormError(f"text {text!r} is not single-byte text") from None
    out = []
    for byte in data:
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def alignment_right(prop, where):
    parts = set(prop.find("set").text.split("|"))
    horizontal = parts & {"Qt::AlignLeft", "Qt::AlignLeading", "Qt::AlignRight", "Qt::AlignTrailing",
                          "Qt::AlignHCenter", "Qt::AlignJustify"}
    vertical = parts - horizontal
    if vertical != {"Qt::AlignTop"} or horizontal & {"Qt::AlignHCenter", "Qt::AlignJustify"}:
        raise FormError(f"{where}: alignment {prop.find('set').text} is not carried to the Win32 "
                        "window (left or right, at the top)")
    return bool(horizontal & {"Qt::AlignRight", "Qt::AlignTrailing"})


def collect(widget, parent_index, controls):
    for child in widget.findall("widget"):
        cls, name = child.get("class"), child.get("name")
        where = f"{name} ({cls})"
        if cls not in CARRIED:
            raise FormError(f"{where}: this kind of widget is not carried to the Win32 window")
        props = properties(child)
        for prop_name, prop in props.items():
            if prop_name not in COMMON | CARRIED[cls]:
                raise FormError(f"{where}: property {prop_name} is not carried to the Win32 window")
            if prop_name in FIXED:
                value = (prop.find("bool") if prop.find("bool") is not None
                         else prop.find("number")).text
                if value != FIXED[prop_name]:
                    raise FormError(f"{where}: {prop_name} {value} is not carried to the Win32 "
                                    f"window (only {FIXED[prop_name]})")
        if "geometry" not in props:
            raise FormError(f"{where}: no geometry")
        items = [text_of(item.find("property")) for item in child.findall("item")]
        echo = props["echoMode"].find("enum").text if "echoMode" in props else "QLineEdit::Normal"
        if echo not in ECHO_MODES:
            raise FormError(f"{where}: echoMode {echo} is not carried to the Win32 window")
        buddy = props["buddy"].find("cstring").text if "buddy" in props else ""
        if items and not cls.endswith("ComboBox"):
            raise FormError(f"{where}: items are carried for drop-down lists only")
        if "currentIndex" in props:
            current = int(props["currentIndex"].find("number").text)
        else:
            current = 0 if items else -1  # as Qt leaves a list with items
        text_prop = props.get("title", props.get("text"))
        control = {
            "name": name,
            "class": cls,
            "parent": parent_index,
            "rect": rect_of(props["geometry"]),
            "text": text_of(text_prop) if text_prop is not None else "",
            "enabled": bool_of(props["enabled"]) if "enabled" in props else True,
            "alignRight": alignment_right(props["alignment"], where) if "alignment" in props
                          else False,
            "maxLength": int(props["maxLength"].find("number").text) if "maxLength" in props else 0,
            "items": items,
            "current": current,
            "cursor": cursor_of(props, where),
            "password": ECHO_MODES[echo],
            "default": bool_of(props["default"]) if "default" in props else False,
            "buddy": buddy,
            "accessibleName": text_of(props["accessibleName"]) if "accessibleName" in props
                              else "",
        }
        if cls == "QLabel" and "alignment" not in props:
            raise FormError(f"{where}: a label needs its alignment (Qt centres it vertically)")
        controls.append(control)
        index = len(controls) - 1
        if cls == "QGroupBox":
            collect(child, index, controls)
        elif child.findall("widget"):
            raise FormError(f"{where}: only group boxes hold other controls")


def generate(ui_path, namespace="form"):
    root = ET.parse(ui_path).getroot()
    form = root.find("widget")
    props = properties(form)
    for prop_name in props:
        if prop_name not in FORM_PROPERTIES:
            raise FormError(f"form: property {prop_name} is not carried to the Win32 window")
    font = props["font"].find("font")
    font_fields = {f.tag: f.text for f in font}
    if set(font_fields) != {"family", "pointsize"}:
        raise FormError(f"form: font {sorted(font_fields)} is not carried (family and point size)")

    controls = []
    collect(form, -1, controls)
    names = [c["name"] for c in controls]
    tab_order = [t.text for t in root.findall("tabstops/tabstop")]
    for name in tab_order:
        if name not in names:
            raise FormError(f"tab stop {name} names no control")
    for c in controls:
        if c["buddy"] and c["buddy"] not in names:
            raise FormError(f"{c['name']}: its buddy {c['buddy']} names no control")

    lines = [
        "// The form table of a Win32 window, generated by generate_form_table.py from",
        f"// src/{ui_path.rpartition('src/')[2]} at build time. Do not edit: change the .ui.",
        "#pragma once",
        "",
        '#include "app/win32/form.h"',
        "",
        f"namespace torven::{namespace} {{",
    ]
    if namespace != "form":
        lines += ["", "using form::Control;", "using form::Cursor;", "using form::Form;"]
    lines += [
        "",
    ]
    for c in controls:
        if c["items"]:
            items = ", ".join(c_string(i) for i in c["items"])
            lines.append(f"inline constexpr const char* kItems_{c['name']}[] = {{{items}}};")
    x, y, w, h = rect_of(props["geometry"])
    lines += [
        "",
        f"inline constexpr Form kForm{{{c_string(form.get('name'))}, "
        f"{c_string(root.find('class').text)}, "
        f"{c_string(text_of(props['windowTitle']))}, {{{x}, {y}, {w}, {h}}}, "
        f"{c_string(font_fields['family'])}, {int(font_fields['pointsize'])}, "
        f"Cursor::{cursor_of(props, 'form')}}};",
        "",
        "inline constexpr Control kControls[] = {",
    ]
    for c in controls:
        items = f"kItems_{c['name']}" if c["items"] else "{}"
        x, y, w, h = c["rect"]
        lines.append(
            f"    {{{c_string(c['name'])}, {c_string(c['class'])}, {c['parent']}, "
            f"{{{x}, {y}, {w}, {h}}}, {c_string(c['text'])}, {str(c['enabled']).lower()}, "
            f"{str(c['alignRight']).lower()}, {c['maxLength']}, {items}, {c['current']}, "
            f"Cursor::{c['cursor']}, {str(c['password']).lower()}, {str(c['default']).lower()}, "
            f"{c_string(c['buddy'])}, {c_string(c['accessibleName'])}}},")
    lines += [
        "};",
        "",
        "inline constexpr const char* kTabOrder[] = {" + ", ".join(c_string(t) for t in tab_order)
        + "};",
        "",
        f"}}  // namespace torven::{namespace}",
        "",
    ]
    return "\n".join(lines)


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    try:
        table = generate(argv[1], argv[3] if len(argv) == 4 else "form")
    except (FormError, ET.ParseError, AttributeError, ValueError) as error:
        sys.stderr.write(f"{argv[1]}: {error}\n")
        return 1
    # Rewritten only when it changed, so that an unchanged table rebuilds nothing.
    try:
        with open(argv[2], encoding="utf-8") as f:
            if f.read() == table:
                return 0
    except FileNotFoundError:
        pass
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(table)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
