// The columns of the users and computers exports and the directory attributes behind them.
#include "exportagent/directory/directory_columns.h"

#include <algorithm>

#include "base/text.h"
#include "exportagent/directory/directory_values.h"
#include "platform/local_time.h"

namespace quorlan::exportagent {

namespace {

// userAccountControl and msDS-User-Account-Control-Computed bits.
constexpr std::uint32_t kAccountDisable = 0x2;
constexpr std::uint32_t kLockout = 0x10;
// An account with userAccountControl 66048 (0x10200) has this bit, so PasswordNeverExpires is
// "True"; it lacks 0x2, so Enabled is "True" as well.
constexpr std::uint32_t kDontExpirePassword = 0x10000;

// The users columns, in users.ps1's order; the backend knows them by these names.
constexpr DirectoryColumn kUserColumns[] = {
    {"SamAccountName", "sAMAccountName", ValueForm::kText},
    {"UserPrincipalName", "userPrincipalName", ValueForm::kText},
    {"GivenName", "givenName", ValueForm::kText},
    {"Surname", "sn", ValueForm::kText},
    {"DisplayName", "displayName", ValueForm::kText},
    {"Name", "name", ValueForm::kText},
    {"Mail", "mail", ValueForm::kText},
    {"Enabled", "userAccountControl", ValueForm::kFlagClear, kAccountDisable},
    {"LastLogonDate", "lastLogonTimestamp", ValueForm::kFileTime},
    {"WhenCreated", "whenCreated", ValueForm::kGeneralizedTime},
    {"WhenChanged", "whenChanged", ValueForm::kGeneralizedTime},
    {"Department", "department", ValueForm::kText},
    {"Title", "title", ValueForm::kText},
    {"Company", "company", ValueForm::kText},
    {"Office", "physicalDeliveryOfficeName", ValueForm::kText},
    {"TelephoneNumber", "telephoneNumber", ValueForm::kText},
    {"Mobile", "mobile", ValueForm::kText},
    {"Manager", "manager", ValueForm::kText},
    {"PasswordLastSet", "pwdLastSet", ValueForm::kFileTime},
    {"PasswordNeverExpires", "userAccountControl", ValueForm::kFlagSet, kDontExpirePassword},
    // The lock-out is computed by the domain controller; userAccountControl's own bit is stale.
    {"LockedOut", "msDS-User-Account-Control-Computed", ValueForm::kFlagSet, kLockout},
    {"AccountExpirationDate", "accountExpires", ValueForm::kFileTime},
    {"ObjectGUID", "objectGUID", ValueForm::kGuid},
    {"SID", "objectSid", ValueForm::kSid},
    {"DistinguishedName", "distinguishedName", ValueForm::kText},
};

// The computers columns, in computers.ps1's order. IPv4Address is no directory attribute: the
// export asks the system's resolver for the address of dNSHostName, as the script asks DNS.
constexpr DirectoryColumn kComputerColumns[] = {
    {"Name", "name", ValueForm::kText},
    {"DNSHostName", "dNSHostName", ValueForm::kText},
    {"SamAccountName", "sAMAccountName", ValueForm::kText},
    {"OperatingSystem", "operatingSystem", ValueForm::kText},
    {"OperatingSystemVersion", "operatingSystemVersion", ValueForm::kText},
    {"OperatingSystemServicePack", "operatingSystemServicePack", ValueForm::kText},
    {"Enabled", "userAccountControl", ValueForm::kFlagClear, kAccountDisable},
    {"LastLogonDate", "lastLogonTimestamp", ValueForm::kFileTime},
    {"WhenCreated", "whenCreated", ValueForm::kGeneralizedTime},
    {"WhenChanged", "whenChanged", ValueForm::kGeneralizedTime},
    {"IPv4Address", "dNSHostName", ValueForm::kIpv4Address},
    {"Description", "description", ValueForm::kText},
    {"Location", "location", ValueForm::kText},
    {"ManagedBy", "managedBy", ValueForm::kText},
    {"ObjectGUID", "objectGUID", ValueForm::kGuid},
    {"SID", "objectSid", ValueForm::kSid},
    {"DistinguishedName", "distinguishedName", ValueForm::kText},
};

// In Active Directory the computer class derives from user, so objectClass=user alone would also
// match computer accounts; objectCategory=person keeps them out of the users export. Each entry's
// columns member is a span that only views the array above, which therefore has to stay in static
// storage.
constexpr ExportKind kKinds[] = {
    {"users", "(&(objectCategory=person)(objectClass=user))", kUserColumns},
    {"computers", "(objectClass=computer)", kComputerColumns},
};

// An instant that could not be had, such as an account expiration of "never", arrives as nullopt
// and becomes an empty cell. Other instants are shown in the time zone of the machine that runs
// the export.
std::string LocalText(const std::optional<std::chrono::system_clock::time_point>& instant) {
  return instant ? DateTimeText(platform::ToLocalDateTime(*instant)) : "";
}

// Folds a null list and an empty list into "", so the GUID, SID and time conversions in RowValues
// need no null check of their own. Values after the first are dropped.
std::string FirstValue(const std::vector<std::string>* values) {
  return values != nullptr && !values->empty() ? values->front() : "";
}

}  // namespace

// The comparison is exact, so "Users" finds nothing. The result points into the static table:
// callers must check it for nullptr and never free it.
const ExportKind* FindExportKind(std::string_view name) {
  for (const auto& kind : kKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// Two columns may read one attribute: Enabled and PasswordNeverExpires both use
// userAccountControl, so the 25 users columns ask for 24 attributes. First-seen order is kept, and
// names are compared with regard to case, so a table must spell a shared attribute the same way
// each time.
std::vector<std::string> RequestedAttributes(const ExportKind& kind) {
  std::vector<std::string> names;
  for (const auto& column : kind.columns) {
    const std::string name(column.attribute);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The index is zero-based and fits a row from RowValues, which leaves that cell empty for the
// caller to fill: 10 for computers, -1 for users.
int AddressColumn(const ExportKind& kind) {
  for (std::size_t i = 0; i < kind.columns.size(); ++i) {
    if (kind.columns[i].form == ValueForm::kIpv4Address) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> HeaderRow(const ExportKind& kind) {
  std::vector<std::string> row;
  for (const auto& column : kind.columns) row.emplace_back(column.name);
  return row;
}

// Every case must append exactly one cell, even an empty one, or later cells slide under the wrong
// header from HeaderRow. A new ValueForm needs its own case here.
std::vector<std::string> RowValues(const ExportKind& kind, const platform::DirectoryEntry& entry) {
  std::vector<std::string> row;
  row.reserve(kind.columns.size());
  for (const auto& column : kind.columns) {
    const std::vector<std::string>* values = entry.Find(column.attribute);
    switch (column.form) {
      case ValueForm::kText:
        row.push_back(TextValue(values));
        break;
      case ValueForm::kGuid:
        row.push_back(GuidText(FirstValue(values)));
        break;
      case ValueForm::kSid:
        row.push_back(SidText(FirstValue(values)));
        break;
      case ValueForm::kFileTime:
        row.push_back(LocalText(FileTimeInstant(FirstValue(values))));
        break;
      case ValueForm::kGeneralizedTime:
        row.push_back(LocalText(GeneralizedTimeInstant(FirstValue(values))));
        break;
      case ValueForm::kFlagSet:
        row.push_back(FlagText(values, column.bit, false));
        break;
      // The last argument turns the test round: 512 lacks bit 0x2 and gives "True" for Enabled,
      // while 514 has it and does not.
      case ValueForm::kFlagClear:
        row.push_back(FlagText(values, column.bit, true));
        break;
      // Holds the place of the looked-up address so that the columns after it keep their
      // positions.
      case ValueForm::kIpv4Address:
        row.emplace_back();
        break;
    }
  }
  // The DN of the entry itself when the server did not send the attribute.
  if (!kind.columns.empty() && kind.columns.back().attribute == "distinguishedName" &&
      row.back().empty()) {
    // TextValue takes a list, so the DN is wrapped in one and gets the same treatment as a value
    // sent by the server. This fallback looks at the last column only, so distinguishedName has to
    // stay last in both tables.
    const std::vector<std::string> own{entry.dn};
    row.back() = TextValue(&own);
  }
  return row;
}

}  // namespace quorlan::exportagent
