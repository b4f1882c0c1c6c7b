// Local files the program follows (its settings, the user's key files): read only when they
// are the user's own, and never waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uQuickDeskClient.h" // ShortMessage

/// One local file opened for reading. It is used only when it is a regular file owned by the
/// user (or root) that no other user may write: a file someone else can write decides where
/// credentials go. It is opened without waiting, so a named pipe or a device never blocks the
/// program, and a file larger than the limit is refused before it is read.
class TmrvLocalFile {
public:
  enum TState {
    lfOpen,      ///< usable: `Read` gives its content
    lfMissing,   ///< there is no such file
    lfRefused,   ///< there is one, but it must not be followed (`Why` says why)
    lfUnreadable ///< it could not be opened or examined (`Why` holds the system's words)
  };

  /// Opens and examines `aPath`; `aWhat` names the file for the user ("The settings file").
  TmrvLocalFile(const std::string &aPath, std::string_view aWhat, uint64_t aMaxSize);
  ~TmrvLocalFile();
  TmrvLocalFile(const TmrvLocalFile &) = delete;
  TmrvLocalFile &operator=(const TmrvLocalFile &) = delete;

  TState State() const { return FState; }
  /// Why the file is not used: one sentence naming the file, at most 400 characters.
  const std::string &Why() const { return FWhy; }
  /// What tells one version of the file from another: device, inode, size and modification
  /// time (nanoseconds). Equal stamps: the same content.
  struct TStamp {
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t Modified = 0;
    bool operator==(const TStamp &) const = default;
  };
  const TStamp &Stamp() const { return FStamp; }
  /// Reads the whole (open) file; false, with `Why` set, when that fails.
  bool Read(std::string &aContent);

private:
  int FFd = -1;
  TState FState = lfMissing;
  std::string FWhy;
  std::string FPath, FWhat;
  uint64_t FMaxSize = 0;
  TStamp FStamp;
};

/// `aText` without a leading UTF-8 byte-order mark.
std::string_view WithoutByteOrderMark(std::string_view aText);
