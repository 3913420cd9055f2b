// Helpers of the widget tests: layout tables and keyboard walks through a window.
#include "tests/support/tray/widget_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace quorlan::test {

namespace {

// Where Qt places a group box's inner area, relative to the box.
constexpr int kBoxInnerLeft = 2;
constexpr int kBoxInnerTop = 18;

}  // namespace

// A missing control or parent ends the whole check at that row, because ASSERT returns from the
// function; wrong positions and sizes are only recorded and the next rows still run. A group box
// child listed at left 10, top 20 is expected at x 12, y 38.
void ExpectLayout(QWidget* form, const std::vector<ControlPlace>& places) {
  for (const ControlPlace& place : places) {
    SCOPED_TRACE(place.name);
    auto* control = form->findChild<QWidget*>(place.name);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), place.parent);
    const bool in_box = qobject_cast<QGroupBox*>(control->parentWidget()) != nullptr;
    const int dx = in_box ? kBoxInnerLeft : 0;
    const int dy = in_box ? kBoxInnerTop : 0;
    EXPECT_EQ(control->x(), place.left + dx);
    EXPECT_EQ(control->y(), place.top + dy);
    auto* label = qobject_cast<QLabel*>(control);
    // Only labels without word wrap may exceed the table; a wrapped label must match exactly, like
    // other controls.
    if (label && !label->wordWrap()) {
      EXPECT_GE(control->width(), place.width);
      EXPECT_GE(control->height(), place.height);
    } else {
      EXPECT_EQ(control->width(), place.width);
      EXPECT_EQ(control->height(), place.height);
    }
  }
}

bool ShowActive(QWidget* form) {
  form->show();
  form->activateWindow();
  return QTest::qWaitForWindowActive(form);
}

QStringList TabWalk(QWidget* form, const char* first) {
  QStringList names;
  if (!ShowActive(form)) {
    ADD_FAILURE() << "window did not become active";
    return names;
  }
  auto* start = form->findChild<QWidget*>(first);
  if (!start) {
    ADD_FAILURE() << "no control " << first;
    return names;
  }
  start->setFocus(Qt::TabFocusReason);
  names << QApplication::focusWidget()->objectName();
  // Counts all descendants, focusable or not, so the walk ends even if focus never returns to the
  // start: five descendants allow six key presses.
  const int limit = static_cast<int>(form->findChildren<QWidget*>().size()) + 1;
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The name is added before the comparison, so a walk that closes ends with the starting
    // control's name a second time.
    names << QApplication::focusWidget()->objectName();
    if (QApplication::focusWidget() == start) break;
  }
  return names;
}

}  // namespace quorlan::test
