// The registry kept in one text file in the registry export format.
//
// Every read parses the file anew; since every change replaces the file by
// rename, a reader always sees one complete state. Changes lock the file,
// read it, change it in memory and put a new file in its place. A writer
// that waited for the lock checks that the file it locked is still the one
// under the name; if another writer replaced it meanwhile, it locks the new
// one instead.
#include "platform/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/module.h"
#include "platform/posix/registry_text.h"
#include "platform/text.h"

namespace platform {

struct RegistryKey::State {
  std::wstring path;  // below HKEY_LOCAL_MACHINE, as the caller spelled it
  RegistryAccess access;
  bool isRoot;  // a root key exists always
};

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::wstring_view kLocalMachine = L"HKEY_LOCAL_MACHINE";
constexpr std::wstring_view kClassesRoot = L"HKEY_CLASSES_ROOT";
constexpr std::wstring_view kClassesPath = L"SOFTWARE\\Classes";
constexpr DWORD kFirstReadBytes = 2048;

using registry_text::Hive;
using registry_text::Key;
using registry_text::Parse;
using registry_text::Serialize;
using registry_text::Value;

// ---------------------------------------------------------------------------
// Names and paths

wchar_t FoldChar(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring Fold(std::wstring_view text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = FoldChar(c);
  return folded;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

// Texts the file can hold on one line.
bool Storable(std::wstring_view text) { return text.find_first_of(std::wstring_view(L"\0\r\n", 3)) == text.npos; }

// Appends the non-empty components of `path` to `base`. Nullopt when a
// component cannot be stored.
std::optional<std::wstring> JoinKeyPath(std::wstring_view base, std::wstring_view path) {
  std::wstring joined(base);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == path.npos) end = path.size();
    const std::wstring_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!Storable(part)) return std::nullopt;
      if (!joined.empty()) joined += L'\\';
      joined += part;
    }
    start = end + 1;
  }
  return joined;
}

bool IsBelow(std::wstring_view folded, std::wstring_view foldedParent) {
  if (foldedParent.empty()) return !folded.empty();
  return folded.size() > foldedParent.size() && folded.compare(0, foldedParent.size(), foldedParent) == 0 &&
         folded[foldedParent.size()] == L'\\';
}

// ---------------------------------------------------------------------------
// The tree in memory

// The key at `path`, made with its missing parents; *added (optional)
// tells whether one was made.
Key& EnsureKey(Hive& hive, const std::wstring& path, bool* added = nullptr) {
  bool made = false;
  // Parents first, so that every key's parent exists.
  for (std::size_t slash = path.find(L'\\'); slash != path.npos; slash = path.find(L'\\', slash + 1)) {
    const std::wstring parent = path.substr(0, slash);
    made |= hive.try_emplace(Fold(parent), Key{parent, {}}).second;
  }
  const auto [it, inserted] = hive.try_emplace(Fold(path), Key{path, {}});
  if (added) *added = made || inserted;
  return it->second;
}

Key* FindKey(Hive& hive, const std::wstring& path) {
  const auto it = hive.find(Fold(path));
  return it == hive.end() ? nullptr : &it->second;
}

Value* FindValue(Key& key, std::wstring_view name) {
  for (Value& v : key.values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// True when the key changed.
bool SetValue(Key& key, Value value) {
  if (Value* old = FindValue(key, value.name)) {
    // The value keeps the name it was created with, as Windows' registry
    // does; a name that differs only in letter case is the same value.
    value.name = old->name;
    if (*old == value) return false;
    *old = std::move(value);
  } else {
    key.values.push_back(std::move(value));
  }
  return true;
}

// The first key below `folded`. The keys below it follow one another from
// there; keys that only share its text ("a.1" beside "a") sort between the
// key and its first subkey, since they continue with a character that comes
// before the backslash.
Hive::const_iterator FirstBelow(const Hive& hive, const std::wstring& folded) {
  return folded.empty() ? hive.upper_bound(folded) : hive.lower_bound(folded + L'\\');
}

bool HasSubKeys(const Hive& hive, const std::wstring& folded) {
  const auto it = FirstBelow(hive, folded);
  return it != hive.end() && IsBelow(it->first, folded);
}

// Erases the keys below `path`, and the key itself when `withKey`.
// True when a key was erased.
bool EraseTree(Hive& hive, const std::wstring& path, bool withKey) {
  const std::wstring folded = Fold(path);
  bool erased = false;
  for (auto it = FirstBelow(hive, folded); it != hive.end() && IsBelow(it->first, folded); erased = true)
    it = hive.erase(it);
  if (withKey) erased |= hive.erase(folded) > 0;
  return erased;
}

// ---------------------------------------------------------------------------
// The file format

std::wstring_view Trim(std::wstring_view line) {
  const auto first = line.find_first_not_of(L" \t");
  if (first == line.npos) return {};
  const auto last = line.find_last_not_of(L" \t");
  return line.substr(first, last - first + 1);
}

bool StartsWithName(std::wstring_view text, std::wstring_view name) {
  return text.size() >= name.size() && SameName(text.substr(0, name.size()), name);
}

// Reads the quoted text starting at line[*pos] (a '"'); *pos ends past the
// closing quote.
std::optional<std::wstring> ParseQuoted(std::wstring_view line, std::size_t* pos) {
  if (*pos >= line.size() || line[*pos] != L'"') return std::nullopt;
  std::wstring text;
  for (std::size_t i = *pos + 1; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      *pos = i + 1;
      return text;
    }
    if (c == L'\\') {
      if (++i == line.size()) return std::nullopt;
      c = line[i];
      if (c != L'\\' && c != L'"') return std::nullopt;
    }
    text += c;
  }
  return std::nullopt;
}

// The key path below HKEY_LOCAL_MACHINE named by a section header's text.
std::optional<std::wstring> SectionPath(std::wstring_view name) {
  std::wstring_view base;
  if (StartsWithName(name, kLocalMachine)) {
    name.remove_prefix(kLocalMachine.size());
  } else if (StartsWithName(name, kClassesRoot)) {
    name.remove_prefix(kClassesRoot.size());
    base = kClassesPath;
  } else {
    return std::nullopt;
  }
  if (!name.empty() && name.front() != L'\\') return std::nullopt;
  return JoinKeyPath(base, name);
}

}  // namespace

namespace registry_text {

std::optional<Hive> Parse(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  // Lines are cut from the bytes and converted one at a time: a line feed
  // never lies inside a UTF-8 sequence, and a big file is not held twice
  // over as wide text.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == bytes.npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::wstring wide;  // the line being read, as wide text
  std::wstring next;  // a continuation line
  auto convert = [](std::string_view line, std::wstring* out) {
    std::optional<std::wstring> text = Utf8ToWide(line);
    if (!text) return false;
    *out = std::move(*text);
    return true;
  };

  const std::optional<std::wstring> header = Utf8ToWide(kHeader);
  Hive hive;
  EnsureKey(hive, L"");
  bool headerSeen = false;
  Key* current = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!convert(lines[i], &wide)) return std::nullopt;
    const std::wstring_view line = Trim(wide);
    if (line.empty()) continue;
    if (!headerSeen) {
      if (line != *header) return std::nullopt;
      headerSeen = true;
      continue;
    }
    if (line.front() == L';') continue;
    if (line.front() == L'[') {
      if (line.size() < 2 || line.back() != L']') return std::nullopt;
      const auto path = SectionPath(line.substr(1, line.size() - 2));
      if (!path) return std::nullopt;
      current = &EnsureKey(hive, *path);
      continue;
    }
    if (!current) return std::nullopt;

    Value value;
    std::size_t pos = 0;
    if (line.front() == L'@') {
      pos = 1;
    } else {
      auto name = ParseQuoted(line, &pos);
      if (!name) return std::nullopt;
      value.name = std::move(*name);
    }
    const std::wstring_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != L'=') return std::nullopt;
    const std::wstring_view data = Trim(rest.substr(1));
    if (!data.empty() && data.front() == L'"') {
      pos = 0;
      auto quoted = ParseQuoted(data, &pos);
      if (!quoted || pos != data.size()) return std::nullopt;
      value.data = std::move(*quoted);
    } else {
      // Other value types are kept as written, continuation lines joined.
      // An empty continuation line ends the value (so a value may end in a
      // backslash, a blank or a carriage return of its own).
      if (!StartsWithName(data, L"dword:") && !StartsWithName(data, L"hex")) return std::nullopt;
      std::wstring raw(data);
      while (!raw.empty() && raw.back() == L'\\' && i + 1 < lines.size()) {
        raw.pop_back();
        if (!convert(lines[++i], &next)) return std::nullopt;
        const std::wstring_view continuation = Trim(next);
        raw += continuation;
        if (continuation.empty()) break;
      }
      value.isText = false;
      value.data = std::move(raw);
    }
    SetValue(*current, std::move(value));
  }
  return hive;
}

namespace {

void AppendQuoted(std::wstring& out, std::wstring_view text) {
  out += L'"';
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  out += L'"';
}

}  // namespace

bool SerializeTo(const Hive& hive, const std::function<bool(std::string_view)>& sink) {
  // Written in pieces, so that a big registry is never held whole as text.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece(kHeader);
  piece += '\n';
  std::wstring out;
  for (const auto& [folded, key] : hive) {
    if (folded.empty() && key.values.empty()) continue;
    out.clear();
    out += L"\n[";
    out += kLocalMachine;
    if (!key.path.empty()) out += L"\\" + key.path;
    out += L"]\n";
    for (const Value& v : key.values) {
      if (v.name.empty())
        out += L'@';
      else
        AppendQuoted(out, v.name);
      out += L'=';
      if (v.isText) {
        AppendQuoted(out, v.data);
      } else {
        out += v.data;
        // The reader trims blanks at the end of a line, drops a carriage
        // return there and takes a backslash there for a continuation: a
        // value that ends in one of them continues on an empty line.
        if (!v.data.empty() && std::wstring_view(L"\\ \t\r").find(v.data.back()) != std::wstring_view::npos)
          out += L"\\\n";
      }
      out += L'\n';
    }
    const std::optional<std::string> bytes = WideToUtf8(out);
    if (!bytes) return false;
    piece += *bytes;
    if (piece.size() >= kPiece) {
      if (!sink(piece)) return false;
      piece.clear();
    }
  }
  return piece.empty() || sink(piece);
}

std::optional<std::string> Serialize(const Hive& hive) {
  std::string text;
  if (!SerializeTo(hive, [&text](std::string_view bytes) {
        text += bytes;
        return true;
      }))
    return std::nullopt;
  return text;
}

}  // namespace registry_text

namespace {

// ---------------------------------------------------------------------------
// The file

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  // Closes the descriptor, reporting whether that succeeded.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int m_fd;
};

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::string StorePath() {
  if (auto path = GetEnvironmentText("TSY_REGISTRY")) return *path;
  const std::string folder = ConfigFolderOf(InstallPrefix());
  return folder.empty() ? std::string() : folder + "/tessaly/registry.reg";
}

// The file a store path names: symbolic links are followed to their final
// target, which is where the registry is read and replaced (a link of the
// store stays a link). A link that leads nowhere names the file it would
// lead to. Empty when the links go round in circles.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    if (static_cast<std::size_t>(n) >= target.size()) continue;  // grew meanwhile: read it again
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return path;
    if (target.front() != '/') {
      const std::string folder = DirectoryOf(path);
      target = (folder.empty() ? std::string(".") : folder) + "/" + target;
    }
    path = std::move(target);
  }
  return {};
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A change of the registry in memory: its keys, and whether anything was
// changed (nothing is written otherwise).
struct Edit {
  Hive& hive;
  bool changed = false;
};

// The update that runs (UpdateRegistry): its thread and its registry. Only
// one runs at a time in a process, since each holds the store's lock; the
// component's module may be unloaded, so this is no thread-local variable.
std::atomic<std::thread::id> g_updateThread{};
std::atomic<Edit*> g_updateEdit{nullptr};

// The change of the update that runs on this thread; null when none.
Edit* CurrentUpdate() { return g_updateThread.load() == std::this_thread::get_id() ? g_updateEdit.load() : nullptr; }

// The registry in the file; nullopt when the file cannot be read or parsed.
// A missing file, or no file at all, is an empty registry.
std::optional<Hive> LoadFile() {
  const std::string stored = StorePath();
  if (stored.empty()) return Hive{{L"", Key{}}};
  const std::string path = FollowLinks(stored);
  if (path.empty()) return std::nullopt;
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return Hive{{L"", Key{}}};
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  if (!ReadAll(fd.Get(), &bytes)) return std::nullopt;
  return Parse(bytes);
}

// Runs `read` on the registry as it is now (inside an update on this
// thread, the update's, which is not copied); `unreadable` when the file
// cannot be read.
template <typename Read>
DWORD ReadRegistry(DWORD unreadable, Read&& read) {
  if (Edit* update = CurrentUpdate()) return read(static_cast<const Hive&>(update->hive));
  const std::optional<Hive> hive = LoadFile();
  if (!hive) return unreadable;
  return read(*hive);
}

// True for a name that mkstemp made from the pattern `base` + ".XXXXXX".
bool IsTempNameOf(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
    return false;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the new files that writers which died before their rename left
// beside the registry at `path`. Called under the registry's lock: only its
// holder makes such a file, so every one found then is stale.
void RemoveStaleTemps(const std::string& path) {
  const std::string folder = DirectoryOf(path);
  const std::string base = path.substr(folder.empty() ? 0 : folder.size() + 1);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir))
    if (IsTempNameOf(entry->d_name, base)) stale.emplace_back(entry->d_name);
  const int dirFd = dirfd(dir);
  for (const std::string& name : stale) {
    struct stat st {};
    // Only regular files of our own: never a link, never another user's.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(dirFd, name.c_str(), 0);
  }
  closedir(dir);
}

// Writes `hive` to a new file beside `path` and moves it in place.
DWORD Replace(const std::string& path, mode_t mode, const Hive& hive) {
  std::string temp = path + ".XXXXXX";
  FileDescriptor out(mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return ErrorFromErrno(errno);
  DWORD error = ERROR_SUCCESS;
  int writeError = 0;
  const bool written = registry_text::SerializeTo(hive, [&](std::string_view bytes) {
    if (WriteAll(out.Get(), bytes)) return true;
    writeError = errno;
    return false;
  });
  if (!written) {
    error = writeError ? ErrorFromErrno(writeError) : ERROR_INVALID_PARAMETER;
  } else if (fchmod(out.Get(), mode & 07777) != 0 || fsync(out.Get()) != 0 || !out.Close()) {
    error = ErrorFromErrno(errno);
  }
  if (error == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0) error = ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) unlink(temp.c_str());
  return error;
}

// Applies `change` to the registry under the exclusive lock and stores the
// result when it answers ERROR_SUCCESS and changed something.
template <typename Change>
DWORD ModifyLocked(Change&& change) {
  const std::string stored = StorePath();
  if (stored.empty()) return ERROR_PATH_NOT_FOUND;
  // The registry's file itself, also where the store path is a link to it:
  // the new file is made in its folder and takes its place.
  const std::string path = FollowLinks(stored);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;  // links in a circle
  const std::string folder = DirectoryOf(path);
  if (!folder.empty() && !CreateFolders(folder)) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);

  FileDescriptor fd;
  struct stat held {};
  bool created = false;  // the empty file locked was made here
  for (;;) {
    int opened = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    created = false;
    if (opened < 0 && errno == ENOENT) {
      opened = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (opened < 0 && errno == EEXIST) continue;
      created = opened >= 0;
    }
    fd.Reset(opened);
    if (!fd) return ErrorFromErrno(errno);
    if (fstat(fd.Get(), &held) != 0) return ErrorFromErrno(errno);
    if (!S_ISREG(held.st_mode)) return ERROR_BADDB;
    while (flock(fd.Get(), LOCK_EX) != 0)
      if (errno != EINTR) return ErrorFromErrno(errno);
    struct stat named {};
    if (fstat(fd.Get(), &held) != 0) return ErrorFromErrno(errno);
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
  }
  RemoveStaleTemps(path);

  bool empty = false;
  std::optional<Hive> hive;
  {
    std::string bytes;
    if (!ReadAll(fd.Get(), &bytes)) return ErrorFromErrno(errno);
    empty = bytes.empty();
    hive = Parse(bytes);
  }
  if (!hive) return ERROR_BADDB;
  Edit edit{*hive};
  DWORD result = change(edit);
  // Nothing changed: nothing is written (and no file is left behind).
  if (result == ERROR_SUCCESS && !edit.changed) {
    if (created && empty) unlink(path.c_str());
    return ERROR_SUCCESS;
  }
  if (result == ERROR_SUCCESS) result = Replace(path, held.st_mode, *hive);
  // A change that failed on a missing registry leaves it missing.
  if (result != ERROR_SUCCESS && created && empty) unlink(path.c_str());
  return result;
}

// As ModifyLocked; inside an update, `change` applies to the update's
// registry, which is stored when the update ends.
template <typename Change>
DWORD Modify(Change&& change) {
  if (Edit* update = CurrentUpdate()) return change(*update);
  return ModifyLocked(std::forward<Change>(change));
}

// The key of `state` in `hive`, created when it is a root.
Key* KeyOf(Edit& edit, const RegistryKey::State& state, bool create) {
  if (state.isRoot && create) {
    bool added = false;
    Key& key = EnsureKey(edit.hive, state.path, &added);
    edit.changed |= added;
    return &key;
  }
  return FindKey(edit.hive, state.path);
}

const Key* FindKeyIn(const Hive& hive, const std::wstring& path) {
  const auto it = hive.find(Fold(path));
  return it == hive.end() ? nullptr : &it->second;
}

std::mutex g_undeletableLock;
std::vector<std::wstring> g_undeletable;  // folded

// Whether the key `folded` or one below it may not be deleted.
bool Undeletable(const std::wstring& folded) {
  std::lock_guard<std::mutex> lock(g_undeletableLock);
  for (const std::wstring& path : g_undeletable)
    if (path == folded ||
        (path.size() > folded.size() && path.compare(0, folded.size(), folded) == 0 && path[folded.size()] == L'\\'))
      return true;
  return false;
}

DWORD MissingKey(const RegistryKey::State& state) { return state.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED; }

DWORD OpenAt(const RegistryKey::State* base, std::wstring_view root, std::wstring_view path, RegistryAccess access,
             bool create, std::unique_ptr<RegistryKey::State>* opened) {
  const std::optional<std::wstring> full = JoinKeyPath(base ? std::wstring_view(base->path) : root, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  const bool isRoot = (base ? base->isRoot : true) && *full == (base ? base->path : std::wstring(root));
  if (create) {
    if (base && base->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
    if (!isRoot) {
      const DWORD error = Modify([&](Edit& edit) -> DWORD {
        if (base && !base->isRoot && !FindKey(edit.hive, base->path)) return ERROR_KEY_DELETED;
        bool added = false;
        EnsureKey(edit.hive, *full, &added);
        edit.changed |= added;
        return ERROR_SUCCESS;
      });
      if (error != ERROR_SUCCESS) return error;
    }
  } else if (!isRoot) {
    const DWORD error = ReadRegistry(ERROR_FILE_NOT_FOUND, [&](const Hive& hive) -> DWORD {
      return FindKeyIn(hive, *full) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (error != ERROR_SUCCESS) return error;
  }
  *opened = std::make_unique<RegistryKey::State>(RegistryKey::State{*full, access, isRoot});
  return ERROR_SUCCESS;
}

std::wstring_view RootPath(RegistryRoot root) {
  return root == RegistryRoot::ClassesRoot ? kClassesPath : std::wstring_view();
}

}  // namespace

DWORD UpdateRegistry(const std::function<DWORD()>& update) {
  if (CurrentUpdate()) return update();
  return ModifyLocked([&update](Edit& edit) -> DWORD {
    struct Scope {
      explicit Scope(Edit& edit) {
        g_updateEdit.store(&edit);
        g_updateThread.store(std::this_thread::get_id());
      }
      ~Scope() {
        g_updateThread.store(std::thread::id());
        g_updateEdit.store(nullptr);
      }
    } scope(edit);
    return update();
  });
}

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

bool RegistryKey::IsOpen() const { return m_state != nullptr; }
void RegistryKey::Close() { m_state.reset(); }

DWORD RegistryKey::Open(RegistryRoot root, std::wstring_view path, RegistryAccess access, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  if (root == RegistryRoot::CurrentUserClasses) return ERROR_NOT_SUPPORTED;
  return OpenAt(nullptr, RootPath(root), path, access, false, &key->m_state);
}

DWORD RegistryKey::Create(RegistryRoot root, std::wstring_view path, RegistryKey* key) {
  if (!key) return ERROR_INVALID_PARAMETER;
  key->Close();
  if (root == RegistryRoot::CurrentUserClasses) return ERROR_NOT_SUPPORTED;
  return OpenAt(nullptr, RootPath(root), path, RegistryAccess::ReadWrite, true, &key->m_state);
}

DWORD RegistryKey::OpenSubKey(std::wstring_view path, RegistryAccess access, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> opened;
  const DWORD error = OpenAt(m_state.get(), {}, path, access, false, &opened);
  key->m_state = std::move(opened);
  return error;
}

DWORD RegistryKey::CreateSubKey(std::wstring_view path, RegistryKey* key) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!key) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<State> opened;
  const DWORD error = OpenAt(m_state.get(), {}, path, RegistryAccess::ReadWrite, true, &opened);
  key->m_state = std::move(opened);
  return error;
}

DWORD RegistryKey::QueryValue(std::wstring_view name, wchar_t* data, DWORD* size) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!size) return ERROR_INVALID_PARAMETER;
  return ReadRegistry(ERROR_FILE_NOT_FOUND, [&](const Hive& hive) -> DWORD {
    const Key* key = FindKeyIn(hive, m_state->path);
    if (!key) return MissingKey(*m_state);
    const Value* value = nullptr;
    for (const Value& v : key->values)
      if (SameName(v.name, name)) value = &v;
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (!value->isText) return ERROR_UNSUPPORTED_TYPE;
    const std::size_t needed = (value->data.size() + 1) * sizeof(wchar_t);
    if (needed > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    const DWORD room = *size;
    *size = static_cast<DWORD>(needed);
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    std::wmemcpy(data, value->data.c_str(), value->data.size() + 1);
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::ReadText(std::wstring_view name, std::wstring* text) const {
  if (!text) return ERROR_INVALID_PARAMETER;
  std::vector<wchar_t> buffer(kFirstReadBytes / sizeof(wchar_t), L'\0');
  DWORD size = kFirstReadBytes;
  DWORD error = QueryValue(name, buffer.data(), &size);
  if (error == ERROR_MORE_DATA) {
    if (size == 0) return ERROR_INVALID_PARAMETER;
    if (size > 0x7FFFFFFFu) return ERROR_MORE_DATA;
    size *= 2;
    buffer.assign((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
    error = QueryValue(name, buffer.data(), &size);
  }
  if (error != ERROR_SUCCESS) return error;
  text->assign(buffer.data(), std::wcslen(buffer.data()));
  return ERROR_SUCCESS;
}

DWORD RegistryKey::SetText(std::wstring_view name, std::wstring_view text) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  if (!Storable(name) || !Storable(text)) return ERROR_INVALID_PARAMETER;
  return Modify([&](Edit& edit) -> DWORD {
    Key* key = KeyOf(edit, *m_state, true);
    if (!key) return ERROR_KEY_DELETED;
    edit.changed |= SetValue(*key, Value{std::wstring(name), true, std::wstring(text)});
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::DeleteValue(std::wstring_view name) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  return Modify([&](Edit& edit) -> DWORD {
    Key* key = KeyOf(edit, *m_state, false);
    if (!key) return MissingKey(*m_state);
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, name)) {
        key->values.erase(it);
        edit.changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

DWORD RegistryKey::DeleteKey(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  const std::optional<std::wstring> full = JoinKeyPath(m_state->path, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  if (*full == m_state->path) return ERROR_INVALID_PARAMETER;
  return Modify([&](Edit& edit) -> DWORD {
    const std::wstring folded = Fold(*full);
    if (!edit.hive.count(folded)) return ERROR_FILE_NOT_FOUND;
    if (HasSubKeys(edit.hive, folded) || Undeletable(folded)) return ERROR_ACCESS_DENIED;
    edit.hive.erase(folded);
    edit.changed = true;
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::AnySubKeys(bool* any) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (!any) return ERROR_INVALID_PARAMETER;
  return ReadRegistry(MissingKey(*m_state), [&](const Hive& hive) -> DWORD {
    if (!FindKeyIn(hive, m_state->path)) {
      if (!m_state->isRoot) return ERROR_KEY_DELETED;
      *any = false;
      return ERROR_SUCCESS;
    }
    *any = HasSubKeys(hive, Fold(m_state->path));
    return ERROR_SUCCESS;
  });
}

DWORD RegistryKey::DeleteTree(std::wstring_view path) const {
  if (!m_state) return ERROR_INVALID_HANDLE;
  if (m_state->access != RegistryAccess::ReadWrite) return ERROR_ACCESS_DENIED;
  const std::optional<std::wstring> full = JoinKeyPath(m_state->path, path);
  if (!full) return ERROR_INVALID_PARAMETER;
  const bool self = *full == m_state->path;
  return Modify([&](Edit& edit) -> DWORD {
    Key* key = FindKey(edit.hive, *full);
    if (!key) return self ? MissingKey(*m_state) : ERROR_FILE_NOT_FOUND;
    if (Undeletable(Fold(*full))) return ERROR_ACCESS_DENIED;
    if (self && !key->values.empty()) {
      key->values.clear();
      edit.changed = true;
    }
    edit.changed |= EraseTree(edit.hive, *full, !self);
    return ERROR_SUCCESS;
  });
}

namespace registry_testing {

void SetUndeletableKeys(std::vector<std::wstring> paths) {
  for (std::wstring& path : paths) path = Fold(path);
  std::lock_guard<std::mutex> lock(g_undeletableLock);
  g_undeletable = std::move(paths);
}

}  // namespace registry_testing

}  // namespace platform
