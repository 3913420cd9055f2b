// Windows: atomic file replacement and the log file that others may read but not write.
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <random>
#include <string>

#include "base/error.h"
#include "platform/files.h"
#include "platform/win32/security_win.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

using win32::SystemErrorText;

// The attributes a replaced file keeps (WriteFileAtomically) or a copy takes from its source
// (CopyFileAtomically). Read-only is handled apart: a read-only file cannot be replaced.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Closes a handle when it goes out of scope.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle) : handle_(handle) {}
  ~HandleGuard() { CloseNow(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return handle_; }
  // Closes now; returns ERROR_SUCCESS or the error of the close.
  DWORD CloseNow() {
    DWORD result = ERROR_SUCCESS;
    if (handle_ != INVALID_HANDLE_VALUE && !CloseHandle(handle_)) result = GetLastError();
    handle_ = INVALID_HANDLE_VALUE;
    return result;
  }

 private:
  HANDLE handle_;
};

// Writes all bytes; returns ERROR_SUCCESS or the error.
DWORD WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

// A temporary file beside `target`, open for writing, with a name no other writer picks. The
// name never ends in ".exe", so a half-written program is never taken for a module.
struct TempFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::filesystem::path path;
};

TempFile CreateTempBeside(const std::filesystem::path& target,
                          SECURITY_ATTRIBUTES* security = nullptr) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name =
        L"." + target.filename().native() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
        L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(random() % 1000000);
    TempFile temp;
    temp.path = folder / name;
    temp.handle = CreateFileW(temp.path.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp.handle != INVALID_HANDLE_VALUE) return temp;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw Error(SystemErrorText(error));
    }
  }
  throw Error(SystemErrorText(ERROR_FILE_EXISTS));
}

// How a finished temporary file takes the place of an existing one.
enum class Placement {
  // Replaced so that the existing file keeps its identity (ReplaceFileW): its security
  // descriptor, creation time and other streams stay with the name. Two steps: the old file
  // moves aside, then the new one follows, so an end in between leaves neither under the name.
  kKeepIdentity,
  // One rename over the existing name (MoveFileExW): the name always holds the old or the new
  // file, also when the process ends or the power fails in between. For files that get their
  // access list of their own.
  kRename,
};

// A rename over a name that a reader holds open fails until the reader has closed it;
// readers of such files read them whole at once, so a short wait lets the rename through.
constexpr int kRenameAttempts = 50;
constexpr DWORD kRenameRetryMilliseconds = 10;

// Puts the finished file `temp` in the place of `target` as `placement` says; returns
// ERROR_SUCCESS or the error, with `target` as it was.
DWORD MoveOver(const std::filesystem::path& temp, const std::filesystem::path& target,
               Placement placement) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (placement == Placement::kRename || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ERROR_SUCCESS;
      }
      const DWORD error = GetLastError();
      const bool held_open = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
      if (placement != Placement::kRename || !held_open || attempt == kRenameAttempts) {
        return error;
      }
      Sleep(kRenameRetryMilliseconds);
    }
  }
  // With a backup name the old file is never lost half-way: whatever step fails, it is
  // still under its own name or under the backup name.
  const std::filesystem::path backup = temp.native() + L"-old";
  if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    // The old file of a running program cannot be deleted while it runs; it goes at the
    // next start of the system instead (where this process may ask for that).
    if (!DeleteFileW(backup.c_str())) {
      MoveFileExW(backup.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file was moved to the backup name and the new one could not follow.
    MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  return error;
}

// Fills a temporary file beside `target` with `fill` (given the handle, returns
// ERROR_SUCCESS or the error), flushes it to disk and puts it in the place of `target`,
// after `prepare` (given the temporary file's path, returns ERROR_SUCCESS or the error) has
// set what the closed file must carry. The temporary file is removed on every failure.
template <typename Fill, typename Prepare>
void ReplaceAtomically(const std::filesystem::path& target, Fill fill, Prepare prepare,
                       SECURITY_ATTRIBUTES* security = nullptr,
                       Placement placement = Placement::kKeepIdentity) {
  TempFile temp = CreateTempBeside(target, security);
  HandleGuard guard(temp.handle);
  DWORD error = fill(temp.handle);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(temp.handle)) error = GetLastError();
  const DWORD close_error = guard.CloseNow();
  if (error == ERROR_SUCCESS) error = close_error;
  if (error == ERROR_SUCCESS) error = prepare(temp.path);
  if (error == ERROR_SUCCESS) error = MoveOver(temp.path, target, placement);
  if (error != ERROR_SUCCESS) {
    SetFileAttributesW(temp.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.path.c_str());
    throw Error(SystemErrorText(error));
  }
}

DWORD SetAttributes(const std::filesystem::path& path, DWORD attributes) {
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(path.c_str(), attributes) ? ERROR_SUCCESS : GetLastError();
}

// Gives the file `path` (opened without following a link) the administrators-only list.
DWORD SetAdministratorsOnly(const std::filesystem::path& path) {
  win32::LocalMemory descriptor;
  win32::ParseDescriptor(win32::kAdministratorsOnlyFile, descriptor);
  PSID owner = nullptr;
  PACL list = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor.pointer, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor.pointer, &present, &list, &defaulted);
  win32::OwnedHandle file =
      win32::OpenWithoutFollowing(path.native(), READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  if (!file.valid()) return GetLastError();
  DWORD error = SetSecurityInfo(
      file.get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, list, nullptr);
  if (error == ERROR_INVALID_OWNER) {
    // Without administrative rights the file stays the caller's, with the same list.
    error = SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
  }
  return error;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         FileReaders readers) {
  if (readers == FileReaders::kAdministratorsOnly) {
    // The temporary file is made with the list, so no byte of it is ever readable by others,
    // and it keeps that list: nothing of the replaced file needs to stay, so one rename puts it
    // in place. The owner is set afterwards (a new file belongs to its maker).
    win32::LocalMemory descriptor;
    win32::ParseDescriptor(std::wstring(win32::kAdministratorsOnlyFile).substr(4), descriptor);
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.pointer, FALSE};
    ReplaceAtomically(
        target, [&](HANDLE file) { return WriteAll(file, bytes.data(), bytes.size()); },
        [](const std::filesystem::path&) { return DWORD{ERROR_SUCCESS}; }, &security,
        Placement::kRename);
    if (const DWORD error = SetAdministratorsOnly(target); error != ERROR_SUCCESS) {
      throw Error(SystemErrorText(error));
    }
    return;
  }
  // A rewritten file keeps its attributes, as it keeps its security descriptor, so a file a
  // user may edit stays editable after a service rewrote it.
  const DWORD old_attributes = GetFileAttributesW(target.c_str());
  const DWORD kept =
      old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
          ? old_attributes & kCarriedAttributes
          : 0;
  ReplaceAtomically(
      target, [&](HANDLE file) { return WriteAll(file, bytes.data(), bytes.size()); },
      [&](const std::filesystem::path& temp) {
        return kept != 0 ? SetAttributes(temp, kept) : ERROR_SUCCESS;
      });
}

bool ReadableByOthers(const std::filesystem::path& path) {
  const win32::OwnedHandle file = win32::OpenWithoutFollowing(path.native(), READ_CONTROL);
  return file.valid() && win32::ReadableByOthersThroughHandle(file.get());
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw Error(SystemErrorText(error));
}

void CopyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Others may go on reading, writing or renaming the source while it is copied.
  HandleGuard source_file(CreateFileW(source.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (source_file.get() == INVALID_HANDLE_VALUE) throw Error(win32::LastErrorText());
  BY_HANDLE_FILE_INFORMATION source_state{};
  if (!GetFileInformationByHandle(source_file.get(), &source_state)) {
    throw Error(win32::LastErrorText());
  }
  const DWORD wanted = source_state.dwFileAttributes & kCarriedAttributes;
  ReplaceAtomically(
      target,
      [&](HANDLE file) {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
          DWORD got = 0;
          if (!ReadFile(source_file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                        nullptr)) {
            return GetLastError();
          }
          if (got == 0) break;
          if (const DWORD error = WriteAll(file, buffer.data(), got); error != ERROR_SUCCESS) {
            return error;
          }
        }
        if (!SetFileTime(file, nullptr, &source_state.ftLastAccessTime,
                         &source_state.ftLastWriteTime)) {
          return GetLastError();
        }
        return DWORD{ERROR_SUCCESS};
      },
      [&](const std::filesystem::path& temp) { return SetAttributes(temp, wanted); });
  // The copy takes the source's attributes, whatever the replaced file had; read-only comes
  // last, as a read-only file cannot be moved over another.
  const DWORD final_attributes = wanted | (source_state.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  const DWORD now = GetFileAttributesW(target.c_str());
  if (now == INVALID_FILE_ATTRIBUTES ||
      (now & (kCarriedAttributes | FILE_ATTRIBUTE_READONLY)) != final_attributes) {
    if (const DWORD error = SetAttributes(target, final_attributes); error != ERROR_SUCCESS) {
      throw Error(SystemErrorText(error));
    }
  }
}

ExclusiveWriteFile::~ExclusiveWriteFile() { Close(); }

std::string ExclusiveWriteFile::Open(const std::filesystem::path& path, bool append) {
  Close();
  // Others may read the file but not write it (nor delete it) while it is open here; a
  // second writer, in this process or another, gets the system's sharing violation. The
  // file is emptied only after the open succeeded, so a refused writer wipes nothing.
  // Append-only access makes every write go to the current end of the file.
  const DWORD access = append ? (FILE_APPEND_DATA | SYNCHRONIZE) : GENERIC_WRITE;
  // Not inheritable: a program started meanwhile must not keep the file open.
  const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastErrorText();
  if (!append && !SetEndOfFile(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return SystemErrorText(error);
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return std::string();
}

bool ExclusiveWriteFile::Write(std::string_view bytes) {
  if (handle_ < 0) return false;
  return WriteAll(reinterpret_cast<HANDLE>(handle_), bytes.data(), bytes.size()) == ERROR_SUCCESS;
}

void ExclusiveWriteFile::Close() {
  if (handle_ >= 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = SystemErrorText(GetLastError());
    return std::nullopt;
  }
  HandleGuard guard(handle);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      if (error) *error = SystemErrorText(GetLastError());
      return std::nullopt;
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

}  // namespace quorlan::platform
