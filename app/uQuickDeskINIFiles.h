// The settings file: an INI file read and written through on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mrvBase_Classes.h"
#include "uQuickDeskINIText.h"
#include "uQuickDeskLocalFile.h"

/// The largest settings file that is read; a larger one is refused.
inline constexpr uint64_t kMaxSettingsFileSize = uint64_t(4) << 20;

/// A settings file that could not be written (or read before a write); names the file.
class TmrvINIFileError : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// An INI file in the classic form ("[Section]" lines followed by "Key=Value" lines).
///
/// Every read looks at the file (one `fstat`) and parses it again only when it changed (another
/// device, inode, size or modification time); every write rewrites it before returning.
/// The file is followed only when it is a regular file of at most 4 MB owned by the user (or
/// root) that other users cannot write: otherwise reads give the defaults, writes raise, and
/// `Problem` (also written once to standard error) says which file and why. It is opened
/// without waiting, so a named pipe in its place never blocks the program.
/// A write replaces the file atomically (temporary file "<file>.tmp.<pid>.<n>" beside it,
/// flushed, renamed over it), so a crash never leaves half a file; temporaries a killed writer
/// left are removed by the next write. Each write holds an exclusive `flock` on "<file>.lock"
/// (made 0600, kept) while it re-reads the file, applies its one change and replaces it, so
/// writers in several processes never lose each other's updates. Section and key names compare
/// without regard to ASCII case; names and values are trimmed of blanks when read. CRLF and LF line
/// ends and a UTF-8 byte-order mark are read; a write keeps the file's line ends, its other lines
/// and their order. Thread-safe; reads take no file lock (they see the old or the new file).
class TIniFile {
public:
  explicit TIniFile(std::filesystem::path aFileName);

  std::filesystem::path FileName() const;
  /// Points the object at another file (tests, or a program that keeps its settings elsewhere).
  void SetFileName(std::filesystem::path aFileName);

  std::string ReadString(std::string_view aSection, std::string_view aKey,
                         std::string_view aDefault) const;
  /// Decimal, or hexadecimal with "$" or "0x"; anything else gives the default.
  int ReadInteger(std::string_view aSection, std::string_view aKey, int aDefault) const;
  /// Any non-zero integer is true.
  bool ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const;

  /// Raise `TmrvINIFileError` when the file cannot be written, or when a name or value holds
  /// a line break (or a name holds "=" / "]") that would corrupt the file's structure.
  void WriteString(std::string_view aSection, std::string_view aKey, std::string_view aValue);
  void WriteInteger(std::string_view aSection, std::string_view aKey, int aValue);
  void WriteBool(std::string_view aSection, std::string_view aKey, bool aValue);

  /// Why the file is not followed now (empty when it is, or when there is none): names the
  /// file and the reason, as of the last read or write.
  std::string Problem() const;

private:
  /// The parsed file as it is now; under FLock.
  const TIniValues &Current() const;
  void SetProblem(const std::string &aWhy) const;

  mutable std::mutex FLock;
  std::filesystem::path FFileName;
  mutable TIniValues FValues; // the parsed file of FStamp
  mutable std::optional<TmrvLocalFile::TStamp> FStamp;
  mutable std::string FProblem;
};

/// Where the settings file of the program at `aExecutable` lives: the executable's path with
/// ".ini" in place of its extension when that folder can be written (and the file too, if it
/// exists) and is not a folder of the system's programs (/usr/bin, /usr/local/bin, ...);
/// otherwise "<base name>.ini" in the user's configuration folder ($XDG_CONFIG_HOME, else
/// ~/.config), so that an installed program keeps its settings there, also when run as root.
std::filesystem::path ResolveINIFileName(const std::filesystem::path &aExecutable);

/// The process-wide settings file, created on first use at `ResolveINIFileName` of this
/// executable; lives until the process ends.
TIniFile &GetINIFile();
