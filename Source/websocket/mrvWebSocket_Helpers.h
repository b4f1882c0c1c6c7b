// Encoding and signing helpers shared by the library's API components: Base64 and the
// HMAC-SHA256 signature of exchange requests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A growable array of bytes (keys, decoded secrets, digests).
using TmrvBytes = std::vector<std::uint8_t>;

/// Standard Base64 (RFC 4648 section 4) of `aData` on one line, padded with "=".
std::string EncodeBase64(std::span<const std::uint8_t> aData);
std::string EncodeBase64(std::string_view aData);

/// Decodes `aText` leniently and appends the bytes to `aStream`. The text is read in groups of
/// four characters; a last group shorter than four is ignored; one or two "=" at the end of
/// the last full group drop one or two bytes. Nothing is rejected: characters outside the
/// alphabet (and "=" elsewhere) count as zero bits. Never raises.
void DecodeBase64(std::string_view aText, TmrvBytes &aStream);
TmrvBytes DecodeBase64(std::string_view aText);

/// HMAC-SHA256 of the UTF-8 bytes of `aMessage` with the key bytes unchanged (RFC 2104):
/// Base64 (44 characters) when `aBase64` is set, else 64 lower-case hexadecimal digits.
/// Raises TmrvException "SHA256 hashing is not available!" if the digest cannot be computed.
std::string GetHMACSHA256(std::string_view aMessage, std::span<const std::uint8_t> aKey,
                          bool aBase64);
