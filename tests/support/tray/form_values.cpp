// Settings-window values by control name.
#include "tests/support/tray/form_values.h"

#include <gtest/gtest.h>

#include <utility>

namespace quorlan::test {

std::size_t PositionOf(std::span<const FormField> fields, std::string_view control) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].control == control) return i;
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so a position must still be returned;
  // the size is one past the end, and callers check for it before indexing.
  ADD_FAILURE() << "no field is shown in " << control;
  return fields.size();
}

const FormField& FieldNamed(std::span<const FormField> fields, std::string_view control) {
  const std::size_t position = PositionOf(fields, control);
  // A reference has to refer to something, so an unknown name falls back to the first field; the
  // table must therefore not be empty.
  return fields[position < fields.size() ? position : 0];
}

FormValues ByControlName(std::span<const FormField> fields, std::span<const Typed> typed) {
  FormValues values(fields.size());
  // Entries are applied in order, so a control named twice keeps its last value; an unknown one
  // fails the test and changes nothing.
  for (const Typed& entry : typed) SetValue(fields, values, entry.control, entry.value);
  return values;
}

std::vector<Typed> FilledCorvelWindow() {
  // Text entries give only the text; check boxes give an empty text and the tick. The control
  // names are views of string literals, so they stay valid in the returned vector.
  return {{"APIUsernameField", {"connector"}},
          {"APIPasswordField", {"Pw=ß 1"}},
          {"XTenantIdField", {"42"}},
          {"XTenantUUIDField", {"0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10"}},
          {"APIURLField", {"https://backend.example/v2"}},
          {"ClientNameField", {"Beispiel GmbH"}},
          {"SyncTimeField", {"45"}},
          {"ADSearchScopeField", {"OU=Leute,DC=beispiel,DC=local"}},
          {"UsersTransferEnabledCheckbox", {{}, true}},
          {"ComputersTransferEnabledCheckbox", {{}, false}}};
}

FormValues ByControlName(std::span<const FormField> fields, std::initializer_list<Typed> typed) {
  // The span only looks at the caller's list, which is enough because the values are copied into
  // the result before the call ends.
  return ByControlName(fields, std::span<const Typed>(typed.begin(), typed.size()));
}

std::string ControlAt(std::span<const FormField> fields, std::optional<std::size_t> position) {
  // No position is a normal answer, not a failure; a position past the table is one, such as 3 in
  // a table of 3 fields.
  if (!position) return "";
  if (*position >= fields.size()) {
    ADD_FAILURE() << "position " << *position << " is past the " << fields.size() << " fields";
    return "";
  }
  return fields[*position].control;
}

std::string TextOf(std::span<const FormField> fields, const FormValues& values,
                   std::string_view control) {
  const std::size_t position = PositionOf(fields, control);
  // Comparing with the size of the values covers both an unknown control and a values list shorter
  // than the table; either gives empty text.
  return position < values.size() ? values[position].text : std::string();
}

bool CheckedOf(std::span<const FormField> fields, const FormValues& values,
               std::string_view control) {
  const std::size_t position = PositionOf(fields, control);
  return position < values.size() && values[position].checked;
}

void SetValue(std::span<const FormField> fields, FormValues& values, std::string_view control,
              FieldValue value) {
  const std::size_t position = PositionOf(fields, control);
  // An unknown control was already reported by PositionOf, and the values stay as they were.
  if (position < values.size()) values[position] = std::move(value);
}

}  // namespace quorlan::test
