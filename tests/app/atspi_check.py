#!/usr/bin/python3
"""Reads the window's accessibility tree from outside, as a screen reader does, through AT-SPI
(Debian's python3-pyatspi): the menu bar's menus and items have their names (and the manual its
key), Qualify reader... opens the dialog when a screen reader activates it, and every control of
the dialog a person can reach has a name; the rule rows are a table whose cells say the rule and
its outcome.

Usage: atspi_check.py APPLICATION-NAME   (prints "atspi ok" and exits 0 when all hold)"""
import sys
import time

import pyatspi

PATIENCE_S = 30


def check(holds, why):
    """Ends the check with `why` when `holds` is false (not an assert: python -O drops those)."""
    if not holds:
        sys.exit("atspi check failed: %s" % (why,))


def wait_for(find, what):
    end = time.time() + PATIENCE_S
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.2)
    sys.exit("atspi check failed: no %s" % what)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def descendants(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for child in children(node):
        yield from descendants(child, depth + 1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    return next((a for a in children(desktop) if a is not None and a.name == name), None)


def label_of(node):
    """What a screen reader says a control is: the label that names it (a list says its value
    by its own name), else its own name."""
    for relation in node.getRelationSet():
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            if target.getRole() == pyatspi.ROLE_LABEL and target.name:
                return target.name
    return node.name


def first(node, role, name=None):
    return next((n for n in descendants(node)
                 if n.getRole() == role and (name is None or n.name == name)), None)


def main():
    name = sys.argv[1]
    app = wait_for(lambda: application(name), "application " + name)
    bar = wait_for(lambda: first(app, pyatspi.ROLE_MENU_BAR), "menu bar")
    # Each menu of the bar is an item that holds its popup menu.
    menus = {m.name: m for m in children(bar)
             if m.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM)}
    check(sorted(menus) == ["Help", "Tools"], sorted(menus))
    items = {}
    for menu in menus.values():
        for item in descendants(menu):
            if item.getRole() == pyatspi.ROLE_MENU_ITEM and item not in menus.values():
                items[item.name] = item
    check(sorted(items) == ["About TORVEN-M1 Value Test", "Exchange trace", "Manual",
                            "Qualify reader..."], sorted(items))
    manual = items["Manual"].queryAction()
    bindings = [manual.getKeyBinding(i) for i in range(manual.nActions)]
    check(any("F1" in b for b in bindings), ("the manual's key", bindings))

    # A screen reader activates the item: the dialog opens.
    qualify = items["Qualify reader..."].queryAction()
    check(qualify.nActions > 0, "Qualify reader... has no action")
    qualify.doAction(0)
    dialog = wait_for(lambda: first(app, pyatspi.ROLE_DIALOG), "qualification dialog")
    check(dialog.name.startswith("Qualify reader"), dialog.name)

    unnamed, named = [], {}
    reachable = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
                 pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TABLE,
                 pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_PROGRESS_BAR)
    for node in descendants(dialog):
        if node.getRole() not in reachable or not node.getState().contains(pyatspi.STATE_SHOWING):
            continue
        label = label_of(node)
        if label:
            named[label] = node.getRoleName()
        else:
            unnamed.append(node.getRoleName())
    check(not unnamed, ("controls without a name", unnamed))
    for expected in ("Sector :", "Block :", "Key A :", "Key B :", "Folder :", "Rules",
                     "Rules done", "Start", "Close",
                     "Key test: a test key A into the trailer and back",
                     "No-card step: lift the card and put it back"):
        check(expected in named, ("no control named", expected, named))
    check(named["Key A :"] == "password text", ("key A is not masked", named["Key A :"]))

    rules = next(n for n in descendants(dialog) if n.name == "Rules" and
                 n.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE))
    table = rules.queryTable()
    check(table.nRows >= 25 and table.nColumns == 4, (table.nRows, table.nColumns))
    header = [table.getColumnHeader(c).name for c in range(table.nColumns)]
    check(header == ["Rule", "Outcome", "Measured", "Limit"], header)
    check(table.getAccessibleAt(0, 0).name == "ident-serial", table.getAccessibleAt(0, 0).name)
    check(table.getAccessibleAt(0, 1).name == "waiting", table.getAccessibleAt(0, 1).name)
    print("atspi ok: %d menu items, %d named controls of the dialog, %d rule rows"
          % (len(items), len(named), table.nRows))


if __name__ == "__main__":
    main()
