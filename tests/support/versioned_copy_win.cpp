// Windows: copies of an executable whose version resource is rewritten through the system's
// resource update calls, in the layout the build's resource compiler writes.
#include <windows.h>

#include <algorithm>

#include "base/error.h"
#include "platform/path_text.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {

namespace {

// The language the build gives its version resource (German, Germany), with the Unicode
// code page of its string table.
constexpr WORD kLanguage = 0x0407;
// 1200 is 0x04B0. The table name below is the language and this code page as eight hex digits,
// 0407 and 04B0, so the three constants must change together.
constexpr WORD kCodePage = 1200;
constexpr char kTableName[] = "040704B0";

std::wstring Wide(const std::string& text) { return platform::PathFromUtf8(text).native(); }

std::string Narrow(const std::filesystem::path& path) { return platform::PathToUtf8(path); }

// Takes the error code as an argument so that a caller can save it before cleanup calls overwrite
// the thread's last error.
[[noreturn]] void FailWith(const std::string& what, DWORD error) {
  throw Error(what + " failed with error " + std::to_string(error));
}

// Little-endian bytes of one node of a version resource: length, value length, type (1:
// text), the UTF-16 key, the value, then the children, each on a 4-byte boundary.
std::string Node(const std::wstring& key, WORD type, const std::string& value, WORD value_length,
                 const std::vector<std::string>& children) {
  // Reserves the three 16-bit header words. The length is known only once the children are
  // appended, so they are filled in at the end.
  std::string out(6, '\0');
  // Pads relative to the start of this node. That also holds in the finished resource, because a
  // parent pads before it appends a child and so places it on a multiple of 4. The key
  // "Translation" ends at 6 + 22 + 2 = 30 bytes, so its value starts at 32.
  auto pad = [&out] {
    while (out.size() % 4 != 0) out.push_back('\0');
  };
  for (const wchar_t c : key) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>((c >> 8) & 0xff));
  }
  out.append(2, '\0');
  pad();
  out += value;
  // The padding goes before a child, not after it, so a node's length does not count filler behind
  // its last child.
  for (const std::string& child : children) {
    pad();
    out += child;
  }
  auto put_word = [&out](std::size_t at, std::size_t word) {
    out[at] = static_cast<char>(word & 0xff);
    out[at + 1] = static_cast<char>((word >> 8) & 0xff);
  };
  // The length field has 16 bits; a larger node would be stored with a truncated length.
  if (out.size() > 0xffff) throw Error("version resource too large");
  put_word(0, out.size());
  // The unit is the caller's choice: bytes for binary values, characters for text.
  put_word(2, value_length);
  put_word(4, type);
  return out;
}

std::string Dword(DWORD value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

std::string VersionResource(
    const std::array<std::uint16_t, 4>& fixed, const std::vector<VersionStringTable>& tables,
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& translations) {
  const DWORD ms = (DWORD{fixed[0]} << 16) | fixed[1];
  const DWORD ls = (DWORD{fixed[2]} << 16) | fixed[3];
  // VS_FIXEDFILEINFO: signature, structure version, file and product version, flags mask,
  // flags, operating system, file type (application), subtype, date.
  const std::string fixed_info = Dword(VS_FFI_SIGNATURE) + Dword(VS_FFI_STRUCVERSION) + Dword(ms) +
                                 Dword(ls) + Dword(ms) + Dword(ls) + Dword(VS_FFI_FILEFLAGSMASK) +
                                 Dword(0) + Dword(VOS_NT_WINDOWS32) + Dword(VFT_APP) + Dword(0) +
                                 Dword(0) + Dword(0);
  std::vector<std::string> blocks;
  // Without tables the StringFileInfo block is left out altogether instead of being written empty;
  // the translations below are treated likewise.
  if (!tables.empty()) {
    std::vector<std::string> table_nodes;
    for (const VersionStringTable& table : tables) {
      std::vector<std::string> strings;
      for (const auto& [name, value] : table.entries) {
        const std::wstring text = Wide(value);
        std::string bytes;
        // Writes the text as UTF-16, low byte first. For "1.2" that makes 6 bytes plus 2 for the
        // terminator, while the value length passed on is 4.
        for (const wchar_t c : text) {
          bytes.push_back(static_cast<char>(c & 0xff));
          bytes.push_back(static_cast<char>((c >> 8) & 0xff));
        }
        bytes.append(2, '\0');
        // Text values count characters, the terminating zero included.
        strings.push_back(Node(Wide(name), 1, bytes, static_cast<WORD>(text.size() + 1), {}));
      }
      table_nodes.push_back(Node(Wide(table.name), 1, "", 0, strings));
    }
    blocks.push_back(Node(L"StringFileInfo", 1, "", 0, table_nodes));
  }
  if (!translations.empty()) {
    std::string list;
    for (const auto& [language, code_page] : translations) {
      // The language ends up in the low half and so comes first in the bytes: 0x0407 with code
      // page 1200 is 0x04B00407, stored as 07 04 B0 04.
      list += Dword((DWORD{code_page} << 16) | language);
    }
    // The list is binary, so its length counts bytes, 4 for each pair.
    const std::string var = Node(L"Translation", 0, list, static_cast<WORD>(list.size()), {});
    blocks.push_back(Node(L"VarFileInfo", 1, "", 0, {var}));
  }
  return Node(L"VS_VERSION_INFO", 0, fixed_info, static_cast<WORD>(fixed_info.size()), blocks);
}

// "a.b.c.d" from the leading numbers of each part of a version text.
std::array<std::uint16_t, 4> FixedFrom(const std::string& version) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t start = 0;
  // Parts the text does not reach keep the 0 they were initialised with: for "7.1" start is 4
  // after the second part, past the size of 3, and the result is 7, 1, 0, 0.
  for (std::size_t part = 0; part < 4 && start <= version.size(); ++part) {
    std::size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    unsigned long value = 0;
    for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
      // The cap is applied at each digit, so the next multiplication starts from 65535 at most and
      // cannot overflow.
      value = std::min(value * 10 + static_cast<unsigned long>(version[i] - '0'), 65535ul);
    }
    parts[part] = static_cast<std::uint16_t>(value);
    start = end + 1;
  }
  return parts;
}

// Exactly four numbers 0..65535 separated by "."; the binary field holds nothing else.
std::array<std::uint16_t, 4> ParseFixed(const std::string& text) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t part = 0;
  unsigned long value = 0;
  bool digits = false;
  // The added "." ends the last number too, so all four are stored by the same branch.
  for (const char c : text + ".") {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      digits = true;
      // A larger value does not continue but falls through to the throw below, before more digits
      // could overflow it.
      if (value <= 65535) continue;
    } else if (c == '.' && digits && part < 4) {
      parts[part++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = false;
      continue;
    }
    throw Error("\"" + text + "\" is not a fixed file version (four numbers 0..65535)");
  }
  // Catches texts that are well formed but too short, such as "1.2.3", which stores three parts.
  if (part != 4) {
    throw Error("\"" + text + "\" is not a fixed file version (four numbers 0..65535)");
  }
  return parts;
}

void CopyPlain(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  // FALSE lets the copy replace a target that already exists.
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    FailWith("Copying \"" + Narrow(source) + "\" to \"" + Narrow(target) + "\"", GetLastError());
  }
}

// A resource type or name: a number, or a text when `text` is not empty.
struct ResourceId {
  WORD id = 0;
  std::wstring text;

  // Enumeration passes either a small number disguised as a pointer or a real string. The string
  // is copied because the identifier is used after the module has been freed.
  explicit ResourceId(LPCWSTR value) {
    if (IS_INTRESOURCE(value)) {
      id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
    } else {
      text = value;
    }
  }
  // The text pointer is borrowed from this object and is valid only while the object lives
  // unchanged.
  LPCWSTR get() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
  bool IsVersion() const { return text.empty() && id == reinterpret_cast<ULONG_PTR>(RT_VERSION); }
};

struct Resource {
  ResourceId type;
  ResourceId name;
  WORD language = 0;
  std::string data;
};

// Passed through the enumeration callbacks as their LONG_PTR parameter. A failure is noted in
// `error`, since a callback can report nothing more than stop or go on.
struct Collector {
  HMODULE module = nullptr;
  std::vector<Resource> resources;
  DWORD error = ERROR_SUCCESS;
};

BOOL CALLBACK AddLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                          LONG_PTR param) {
  auto* collector = reinterpret_cast<Collector*>(param);
  const HRSRC found = FindResourceExW(module, type, name, language);
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    collector->error = GetLastError();
    return FALSE;
  }
  // Copies the bytes, because the locked data belongs to the module and goes away with it.
  collector->resources.push_back(
      {ResourceId(type), ResourceId(name), language,
       std::string(static_cast<const char*>(data), SizeofResource(module, found))});
  return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  EnumResourceLanguagesW(module, type, name, &AddLanguage, param);
  // An error noted by the inner callback stops this level too, and AddType does the same one level
  // up, so the first failure ends the whole walk.
  return reinterpret_cast<Collector*>(param)->error == ERROR_SUCCESS;
}

BOOL CALLBACK AddType(HMODULE module, LPWSTR type, LONG_PTR param) {
  EnumResourceNamesW(module, type, &AddName, param);
  return reinterpret_cast<Collector*>(param)->error == ERROR_SUCCESS;
}

// Every resource of the file with its content.
std::vector<Resource> ResourcesOf(const std::filesystem::path& file) {
  Collector collector;
  // Maps the file as data, so none of its code is run to read the resources.
  collector.module = LoadLibraryExW(file.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (collector.module == nullptr) FailWith("Loading \"" + Narrow(file) + "\"", GetLastError());
  EnumResourceTypesW(collector.module, &AddType, reinterpret_cast<LONG_PTR>(&collector));
  // Freed before any error is thrown, so the handle does not leak, and before the caller updates
  // the file, which a mapping would keep from being written.
  FreeLibrary(collector.module);
  if (collector.error != ERROR_SUCCESS) {
    FailWith("Reading the resources of \"" + Narrow(file) + "\"", collector.error);
  }
  return std::move(collector.resources);
}

// Gives `file` exactly its other resources and, when given, `version` as its one version
// resource. All resources are written anew rather than the old version resources deleted
// one by one, which not every implementation of the update calls does.
void RewriteVersionResource(const std::filesystem::path& file, const std::string* version) {
  // Must be read before the update begins: TRUE below discards all existing resources, and this
  // list is the source they are restored from.
  std::vector<Resource> kept = ResourcesOf(file);
  std::erase_if(kept, [](const Resource& resource) { return resource.type.IsVersion(); });
  const HANDLE update = BeginUpdateResourceW(file.c_str(), TRUE);
  if (update == nullptr)
    FailWith("BeginUpdateResource on \"" + Narrow(file) + "\"", GetLastError());
  auto add = [update](LPCWSTR type, LPCWSTR name, WORD language, const std::string& data) {
    return UpdateResourceW(update, type, name, language, const_cast<char*>(data.data()),
                           static_cast<DWORD>(data.size()));
  };
  bool ok = true;
  for (const Resource& resource : kept) {
    // Once one call fails the rest are skipped, so the last error read below still belongs to the
    // failing call.
    ok = ok && add(resource.type.get(), resource.name.get(), resource.language, resource.data);
  }
  // With a null version nothing is added, and the file ends up without a version resource.
  if (version != nullptr) {
    ok = ok && add(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), kLanguage, *version);
  }
  if (!ok) {
    // Saved first, because ending the update may change the last error. TRUE then drops the queued
    // changes and leaves the file as it was copied.
    const DWORD error = GetLastError();
    EndUpdateResourceW(update, TRUE);
    FailWith("UpdateResource on \"" + Narrow(file) + "\"", error);
  }
  // The changes queued so far are written to the file by this call, so it can fail even when each
  // single update succeeded.
  if (!EndUpdateResourceW(update, FALSE)) {
    FailWith("EndUpdateResource on \"" + Narrow(file) + "\"", GetLastError());
  }
}

}  // namespace

void MakeCopyWithVersionResource(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const std::array<std::uint16_t, 4>& fixed_version,
    const std::vector<VersionStringTable>& tables,
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& translations) {
  // Built before the copy, so a resource that is too large throws while the target is still
  // untouched.
  const std::string resource = VersionResource(fixed_version, tables, translations);
  CopyPlain(source, target);
  RewriteVersionResource(target, &resource);
}

void MakeVersionedCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& version, const std::string& fixed_version) {
  const std::array<std::uint16_t, 4> fixed =
      fixed_version.empty() ? FixedFrom(version) : ParseFixed(fixed_version);
  // The file name without directory and extension: "out/agent.exe" gives "agent".
  const std::string name = Narrow(target.stem());
  VersionStringTable table{kTableName, {}};
  if (!version.empty()) table.entries.emplace_back("FileVersion", version);
  table.entries.emplace_back("ProductName", name);
  table.entries.emplace_back("InternalName", name);
  // The translation pair has to match the table name, since readers use it to find the string
  // table.
  MakeCopyWithVersionResource(source, target, fixed, {table}, {{kLanguage, kCodePage}});
}

void MakeUnversionedCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  CopyPlain(source, target);
  RewriteVersionResource(target, nullptr);
}

}  // namespace quorlan::test
