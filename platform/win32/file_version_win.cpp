// Windows: the version resource of an executable.
#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_version.h"
#include "platform/path_text.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& executable, std::string_view reason) {
  throw Error("Cannot read the version of \"" + PathToUtf8(executable) +
              "\": " + std::string(reason));
}

// Reads `size` bytes at `offset`; false when the file is shorter or cannot be read.
bool ReadAt(HANDLE file, std::uint64_t offset, void* data, DWORD size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
         ReadFile(file, data, size, &got, nullptr) && got == size;
}

template <typename T>
T Little(const unsigned char* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}

// Whether the file is a whole program image: the DOS and PE headers, the section table and
// every section's data lie within the file. Throws for files that cannot be opened.
bool IsProgramImage(const std::filesystem::path& executable) {
  const HANDLE file = CreateFileW(executable.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(executable, "the file cannot be read");
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) Fail(executable, "the file cannot be read");
  const auto file_size = static_cast<std::uint64_t>(size.QuadPart);

  unsigned char dos[64];
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint64_t pe_at = Little<std::uint32_t>(dos + 0x3c);
  unsigned char pe[24];
  if (!ReadAt(file, pe_at, pe, sizeof pe) ||
      std::string_view(reinterpret_cast<char*>(pe), 4) != std::string_view("PE\0\0", 4)) {
    return false;
  }
  const std::uint16_t section_count = Little<std::uint16_t>(pe + 6);
  const std::uint16_t optional_size = Little<std::uint16_t>(pe + 20);
  const std::uint64_t sections_at = pe_at + sizeof pe + optional_size;
  for (std::uint16_t index = 0; index < section_count; ++index) {
    unsigned char section[40];
    if (!ReadAt(file, sections_at + 40ull * index, section, sizeof section)) return false;
    const std::uint64_t raw_size = Little<std::uint32_t>(section + 16);
    const std::uint64_t raw_at = Little<std::uint32_t>(section + 20);
    if (raw_size != 0 && (raw_at > file_size || raw_size > file_size - raw_at)) return false;
  }
  return true;
}

// The raw version resource of the file.
std::vector<unsigned char> ReadVersionResource(const std::filesystem::path& executable) {
  const DWORD attributes = GetFileAttributesW(executable.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      Fail(executable, "the file does not exist");
    }
    Fail(executable, "the file cannot be read");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) Fail(executable, "not a program file");
  // The system's reader says little about files that are not programs; look first.
  if (!IsProgramImage(executable)) Fail(executable, "not a program file");

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
  if (size == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      Fail(executable, "the file cannot be read");
    }
    Fail(executable, "no version information");
  }
  std::vector<unsigned char> resource(size);
  if (!GetFileVersionInfoW(executable.c_str(), 0, size, resource.data())) {
    Fail(executable, "no version information");
  }
  return resource;
}

// One node of the version resource: a length, a value length, a type (1: text), a UTF-16
// key, then the value and the child nodes, each starting on a 4-byte boundary.
struct Node {
  std::size_t begin = 0;
  std::size_t end = 0;  // begin + length, within the resource
  std::u16string key;
  std::size_t value_begin = 0;  // the value's bytes; for text, to `end` at most
  std::size_t value_size = 0;
  std::size_t children_begin = 0;
};

std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

std::optional<Node> ParseNode(const std::vector<unsigned char>& data, std::size_t at,
                              std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::size_t length = Little<std::uint16_t>(data.data() + at);
  const std::size_t value_length = Little<std::uint16_t>(data.data() + at + 2);
  const std::uint16_t type = Little<std::uint16_t>(data.data() + at + 4);
  if (length < 6 || length > limit - at) return std::nullopt;
  Node node;
  node.begin = at;
  node.end = at + length;
  std::size_t position = at + 6;
  for (;;) {
    if (position + 2 > node.end) return std::nullopt;
    const auto c = static_cast<char16_t>(Little<std::uint16_t>(data.data() + position));
    position += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  node.value_begin = std::min(Align4(position), node.end);
  // Text values count in characters; some writers count bytes, so stay within the node.
  const std::size_t value_bytes = type == 1 ? value_length * 2 : value_length;
  node.value_size = std::min(value_bytes, node.end - node.value_begin);
  node.children_begin = std::min(Align4(node.value_begin + node.value_size), node.end);
  return node;
}

std::vector<Node> Children(const std::vector<unsigned char>& data, const Node& parent) {
  std::vector<Node> children;
  std::size_t at = parent.children_begin;
  while (at < parent.end) {
    const std::optional<Node> child = ParseNode(data, at, parent.end);
    if (!child) break;
    children.push_back(*child);
    at = Align4(child->end);
  }
  return children;
}

bool EqualsIgnoreCaseAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The name of the string table of a translation: language and code page as eight
// hexadecimal digits.
std::u16string TableName(std::uint32_t translation) {
  const std::uint32_t value = ((translation & 0xffff) << 16) | (translation >> 16);
  std::u16string name;
  for (int shift = 28; shift >= 0; shift -= 4) {
    name.push_back(static_cast<char16_t>(u"0123456789ABCDEF"[(value >> shift) & 0xf]));
  }
  return name;
}

// The "FileVersion" text: from the string table of the first translation the resource
// lists (table names without regard to case), else from the first table; empty when that
// table has no such entry.
std::string FileVersionText(const std::vector<unsigned char>& data) {
  const std::optional<Node> root = ParseNode(data, 0, data.size());
  if (!root) return std::string();
  std::vector<Node> tables;
  std::optional<std::uint32_t> first_translation;
  for (const Node& block : Children(data, *root)) {
    if (EqualsIgnoreCaseAscii(block.key, u"StringFileInfo")) {
      for (const Node& table : Children(data, block)) tables.push_back(table);
    } else if (EqualsIgnoreCaseAscii(block.key, u"VarFileInfo")) {
      for (const Node& var : Children(data, block)) {
        if (!first_translation && EqualsIgnoreCaseAscii(var.key, u"Translation") &&
            var.value_size >= 4) {
          first_translation = Little<std::uint32_t>(data.data() + var.value_begin);
        }
      }
    }
  }
  if (tables.empty()) return std::string();
  const Node* chosen = &tables.front();
  if (first_translation) {
    const std::u16string wanted = TableName(*first_translation);
    for (const Node& table : tables) {
      if (EqualsIgnoreCaseAscii(table.key, wanted)) {
        chosen = &table;
        break;
      }
    }
  }
  for (const Node& entry : Children(data, *chosen)) {
    if (!EqualsIgnoreCaseAscii(entry.key, u"FileVersion")) continue;
    std::wstring text;
    // The text ends at its terminating zero, or at the end of the node.
    for (std::size_t at = entry.value_begin; at + 2 <= entry.end; at += 2) {
      const auto c = static_cast<wchar_t>(Little<std::uint16_t>(data.data() + at));
      if (c == 0) break;
      text.push_back(c);
    }
    return win32::WideToUtf8(text);
  }
  return std::string();
}

}  // namespace

std::string FileVersionString(const std::filesystem::path& executable) {
  return FileVersionText(ReadVersionResource(executable));
}

std::array<std::uint16_t, 4> FixedFileVersion(const std::filesystem::path& executable) {
  std::vector<unsigned char> resource = ReadVersionResource(executable);
  void* value = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(resource.data(), L"\\", &value, &size) || value == nullptr ||
      size < sizeof(VS_FIXEDFILEINFO)) {
    Fail(executable, "no fixed file version");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (fixed->dwSignature != VS_FFI_SIGNATURE) Fail(executable, "invalid fixed file version");
  return {static_cast<std::uint16_t>(HIWORD(fixed->dwFileVersionMS)),
          static_cast<std::uint16_t>(LOWORD(fixed->dwFileVersionMS)),
          static_cast<std::uint16_t>(HIWORD(fixed->dwFileVersionLS)),
          static_cast<std::uint16_t>(LOWORD(fixed->dwFileVersionLS))};
}

}  // namespace quorlan::platform
