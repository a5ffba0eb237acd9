// Password-protected Office Open XML files: a compound-file (OLE2) container holding
// "EncryptionInfo" and "EncryptedPackage". Both ECMA-376 schemes are read: agile encryption
// (hash, key size, salt and spin count from the XML descriptor, 4096-byte segments) and
// standard encryption (SHA-1 and AES-ECB). Decryption happens in memory only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lexivore/document/errors.h"

namespace lexivore::document::formats {

// The container is damaged, or uses a scheme we do not read.
LEXIVORE_DEFINE_ERROR(OoxmlDecryptError, DocumentError);

// A compound file (its signature at offset 0) that holds an encrypted package stream, wherever
// its directory lies.
bool is_encrypted_ooxml(std::string_view bytes);

// The decrypted package (a ZIP), or nothing when the password is wrong. OoxmlDecryptError when
// the container cannot be read or its scheme is not supported.
std::optional<std::string> decrypt_ooxml(std::string_view bytes, std::string_view password);

// The UTF-16LE form of a UTF-8 password, as the key derivation hashes it.
std::string password_utf16le(std::string_view password);

}  // namespace lexivore::document::formats
