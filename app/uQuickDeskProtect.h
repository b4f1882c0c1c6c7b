// Protected storage of the secrets the settings file holds (API secret, passphrase).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mrvBase_Classes.h"

/// The per-user key could not be made or read, or a value could not be protected.
class TmrvProtectError : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// The mark that starts every protected value; anything else is clear text.
inline constexpr std::string_view kProtectedPrefix = "qdp1:";

/// `aClear` encrypted with AES-256-GCM under the user's own key, as printable text that starts
/// with `kProtectedPrefix`. The key (32 random bytes) is made on first use in a file only its
/// owner can read, in the user's data folder: written to a temporary and linked into place,
/// so it exists complete or not at all (an empty key file is replaced: it protected nothing).
/// Raises `TmrvProtectError` when the key cannot be made, when the key file is damaged (never
/// replaced: values protected under it would be lost) or belongs to another user.
std::string ProtectText(std::string_view aClear);

/// The clear text of a stored value: a protected value is decrypted; a value that is not in
/// protected form is clear text already and returned as it is; a protected value that cannot
/// be decrypted (another user's key, a damaged value, a key file owned by another user, which
/// is never used) gives "" rather than garbage.
std::string UnprotectText(std::string_view aStored);

bool IsProtectedText(std::string_view aStored);

/// Where the key lives: $XDG_DATA_HOME/quickdesk/key, else ~/.local/share/quickdesk/key.
std::filesystem::path ProtectKeyFile();
