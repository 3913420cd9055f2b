// Settings-window values by control name: tests fill and read a model's values as its view
// does, through the field table, so that no test depends on a field's position.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tray/settings_form_model.h"

namespace quorlan::test {

// What a user leaves in one control: the text typed, or a check box ticked.
struct Typed {
  std::string_view control;
  FieldValue value;
};

// One value per field of `fields`, in the table's order: the controls named in `typed` hold
// their value, the others are empty and not ticked. Fails the test on a name that is no
// field's control.
FormValues ByControlName(std::span<const FormField> fields, std::span<const Typed> typed);
FormValues ByControlName(std::span<const FormField> fields, std::initializer_list<Typed> typed);

// What a user types and ticks in the export agent's window so that every check passes.
std::vector<Typed> FilledCorvelWindow();

// The field shown in `control`; fails the test (and returns the first field) when there is
// none.
const FormField& FieldNamed(std::span<const FormField> fields, std::string_view control);

// The position of the field shown in `control`; fails the test when there is none.
std::size_t PositionOf(std::span<const FormField> fields, std::string_view control);

// The control of the field at `position`, as a save names the field whose check failed;
// empty for nullopt.
std::string ControlAt(std::span<const FormField> fields, std::optional<std::size_t> position);

// The text, or the tick, that `values` holds for `control`.
std::string TextOf(std::span<const FormField> fields, const FormValues& values,
                   std::string_view control);
bool CheckedOf(std::span<const FormField> fields, const FormValues& values,
               std::string_view control);

// Puts `value` into `control` of `values`.
void SetValue(std::span<const FormField> fields, FormValues& values, std::string_view control,
              FieldValue value);

}  // namespace quorlan::test
