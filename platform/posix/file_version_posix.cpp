// Linux: the version record of an ELF executable, read from its ".qversion" section.
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "platform/file_version.h"

namespace quorlan::platform {

namespace {

// Finds version texts in an ELF executable by reading its bytes, without running it. ReadRecord
// checks the file header, walks the section table to the section with this name and returns its
// content; RecordValue then picks one line out of that text. File contents are fetched through
// ReadAt, which holds each range against the file's size, and a file that does not fit the format
// ends in Fail, which throws. Both public functions open and parse the file anew on each call.
constexpr char kSectionName[] = ".qversion";
// A record is a few short lines; anything bigger is not one of ours.
constexpr std::uint64_t kMaxRecordSize = 64 * 1024;
// A section of this type occupies no bytes in the file, so its offset and size describe nothing
// that could be read.
constexpr std::uint32_t kSectionTypeNoBits = 8;
constexpr std::uint16_t kSectionIndexExtended = 0xffff;

[[noreturn]] void Fail(const std::filesystem::path& executable, std::string_view reason) {
  throw Error("Cannot read the version of \"" + executable.string() + "\": " + std::string(reason));
}

// Little-endian fields, whatever the byte order of this machine.
std::uint64_t ReadLittle(const std::string& bytes, std::size_t at, std::size_t size) {
  // The bytes 34 12 (hex) give 0x34 | 0x12 << 8 = 0x1234. The cast to unsigned char keeps a byte
  // of 0x80 or more from being sign-extended over the higher bits. The caller makes sure that at +
  // size lies within the string.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Reads `size` bytes at `offset`; nullopt when the file is shorter.
std::optional<std::string> ReadAt(std::ifstream& in, std::uint64_t file_size, std::uint64_t offset,
                                  std::uint64_t size) {
  // Compared by subtraction because offset + size could wrap around. In a file of 100 bytes,
  // offset 90 with size 20 fails, since 20 > 100 - 90. The check also comes before the allocation,
  // so a bogus size cannot ask for more memory than the file is long.
  if (offset > file_size || size > file_size - offset) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint32_t link = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The positions are those of a 64-bit section header. The last field read ends at byte 44, and the
// caller passes 64.
SectionHeader ParseSectionHeader(const std::string& bytes) {
  SectionHeader header;
  header.name = static_cast<std::uint32_t>(ReadLittle(bytes, 0x00, 4));
  header.type = static_cast<std::uint32_t>(ReadLittle(bytes, 0x04, 4));
  header.offset = ReadLittle(bytes, 0x18, 8);
  header.size = ReadLittle(bytes, 0x20, 8);
  header.link = static_cast<std::uint32_t>(ReadLittle(bytes, 0x28, 4));
  return header;
}

// The raw record of the file: the content of its ".qversion" section.
std::string ReadRecord(const std::filesystem::path& executable) {
  std::error_code error;
  const auto status = std::filesystem::status(executable, error);
  if (!std::filesystem::exists(status)) Fail(executable, "the file does not exist");
  if (!std::filesystem::is_regular_file(status)) Fail(executable, "not a program file");
  std::ifstream in(executable, std::ios::binary);
  if (!in) Fail(executable, "the file cannot be read");
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) Fail(executable, "the file cannot be read");
  const auto file_size = static_cast<std::uint64_t>(end);

  const std::optional<std::string> ident = ReadAt(in, file_size, 0, 64);
  // The literal is in two pieces because in "\x7fELF" the E would be taken as one more hex digit.
  // A file shorter than the 64-byte header fails here as well.
  if (!ident || ident->compare(0, 4,
                               "\x7f"
                               "ELF") != 0)
    Fail(executable, "not a program file");
  // Class 2 = 64-bit, data 1 = little-endian: the programs this suite builds.
  if ((*ident)[4] != 2 || (*ident)[5] != 1) Fail(executable, "unsupported program format");
  const std::string& elf = *ident;
  const std::uint64_t section_offset = ReadLittle(elf, 0x28, 8);
  const auto entry_size = static_cast<std::uint16_t>(ReadLittle(elf, 0x3a, 2));
  std::uint64_t count = ReadLittle(elf, 0x3c, 2);
  std::uint32_t names_index = static_cast<std::uint32_t>(ReadLittle(elf, 0x3e, 2));
  // An offset of zero means that the file has no section table, as in a program stripped of it.
  if (section_offset == 0) Fail(executable, "no version information");
  // Each table entry is read as 64 bytes, so a smaller step would make them overlap. This also
  // rules out a zero divisor in the count check below.
  if (entry_size < 64) Fail(executable, "not a program file");

  auto section = [&](std::uint64_t index) {
    const std::optional<std::string> bytes =
        ReadAt(in, file_size, section_offset + index * entry_size, 64);
    if (!bytes) Fail(executable, "not a program file");
    return ParseSectionHeader(*bytes);
  };
  // Files with very many sections keep the true count and name-table index in section 0.
  if (count == 0 || names_index == kSectionIndexExtended) {
    const std::optional<std::string> first = ReadAt(in, file_size, section_offset, 64);
    if (!first) Fail(executable, "not a program file");
    if (count == 0) count = ReadLittle(*first, 0x20, 8);
    if (names_index == kSectionIndexExtended) {
      names_index = static_cast<std::uint32_t>(ReadLittle(*first, 0x28, 4));
    }
  }
  // Bounds the loop and the product index * entry_size by the file's size: 64000 bytes with
  // 64-byte entries allow at most 1000 sections. A count of zero is refused too, since no index is
  // below it.
  if (count > file_size / entry_size || names_index >= count)
    Fail(executable, "not a program file");

  const SectionHeader names_header = section(names_index);
  const std::optional<std::string> names =
      ReadAt(in, file_size, names_header.offset, names_header.size);
  if (!names) Fail(executable, "not a program file");

  // Section 0 is the reserved null entry, so the search starts at 1.
  for (std::uint64_t index = 1; index < count; ++index) {
    const SectionHeader header = section(index);
    if (header.name >= names->size()) continue;
    // Section names are offsets into the name table. The string's own terminator stops the
    // comparison even when the table's last name has none.
    if (std::strcmp(names->c_str() + header.name, kSectionName) != 0) continue;
    // An unusable section ends the search: a later one of the same name is not tried, and the
    // caller gets "no version information". A record of exactly 64 KiB still passes.
    if (header.type == kSectionTypeNoBits || header.size == 0 || header.size > kMaxRecordSize) {
      break;
    }
    const std::optional<std::string> record = ReadAt(in, file_size, header.offset, header.size);
    if (!record) Fail(executable, "not a program file");
    return *record;
  }
  Fail(executable, "no version information");
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value of a "Name=Value" line of the record (names without regard to case).
std::optional<std::string> RecordValue(const std::string& record, std::string_view name) {
  std::size_t start = 0;
  while (start < record.size()) {
    std::size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    std::string_view line(record.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    // The first matching line wins, and lines without "=" are passed over. Only the first "="
    // separates, so "A=b=c" has the value "b=c". Spaces are not trimmed.
    if (equals != std::string_view::npos && EqualsIgnoreCaseAscii(line.substr(0, equals), name)) {
      return std::string(line.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The record, with a failing read of the file (which the stream library raises as its own
// exception) reported like any unreadable file.
std::string ReadRecordChecked(const std::filesystem::path& executable) {
  try {
    return ReadRecord(executable);
  } catch (const std::ios_base::failure&) {
    Fail(executable, "the file cannot be read");
  }
}

}  // namespace

// A record without this line gives an empty string, while a file without a record throws.
std::string FileVersionString(const std::filesystem::path& executable) {
  return RecordValue(ReadRecordChecked(executable), "FileVersion").value_or(std::string());
}

std::array<std::uint16_t, 4> FixedFileVersion(const std::filesystem::path& executable) {
  const std::optional<std::string> text =
      RecordValue(ReadRecordChecked(executable), "FixedFileVersion");
  if (!text) Fail(executable, "no fixed file version");
  std::array<std::uint16_t, 4> parts{};
  std::size_t part = 0;
  std::uint32_t value = 0;
  bool digits = false;
  for (const char c : *text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so value is at most 65535 * 10 + 9 = 655359 here and cannot
      // overflow.
      if (value > 0xffff) Fail(executable, "invalid fixed file version");
      digits = true;
    } else if (c == '.' && digits && part < 3) {
      parts[part++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = false;
    } else {
      Fail(executable, "invalid fixed file version");
    }
  }
  // "1.2.3" ends with part at 2, and "1.2.3." ends without digits after its last dot.
  if (!digits || part != 3) Fail(executable, "invalid fixed file version");
  parts[3] = static_cast<std::uint16_t>(value);
  return parts;
}

}  // namespace quorlan::platform
