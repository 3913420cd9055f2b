// Helpers of the widget tests: layout tables and keyboard walks through a window.
#pragma once

#include <QStringList>
#include <vector>

class QWidget;

namespace quorlan::test {

// One row of a window's layout table: a control, its parent and its place in pixels. For
// a group box's children the place counts from the box's inner area, as in the layout.
struct ControlPlace {
  const char* name;
  const char* parent;  // object name of the parent widget
  int left, top, width, height;
};

// Checks every control's parent and geometry. Labels may be wider than the table says
// (they grow to their text) but start where it says.
void ExpectLayout(QWidget* form, const std::vector<ControlPlace>& places);

// Shows and activates `form`, puts the focus on `first` and presses Tab until the focus is
// back on `first` (or as many times as there are controls, plus one). Returns the object
// names that had the focus, starting with `first`.
QStringList TabWalk(QWidget* form, const char* first);

// Shows and activates `form` so that it takes keyboard input.
bool ShowActive(QWidget* form);

}  // namespace quorlan::test
