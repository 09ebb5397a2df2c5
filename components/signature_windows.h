// Reading a downloaded file's Authenticode signature through the handle it
// is held by, and judging it against the pinned signers. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "common/protected_folder.h"
#include "components/signature.h"

namespace wayfarer {

// WinVerifyTrust on the file open as `file` (read through that handle;
// `path` only names it to the providers) and, when it succeeds, the key of
// the leaf signer it verified. The embedded primary signature is what
// counts: a nested second signature and a catalog are not looked at.
// Revocation is not asked and nothing is fetched from the network, so the
// check never waits on a server: the pins, not a revocation list, decide
// whose programs run.
SignatureFacts ReadSignature(HANDLE file, const std::wstring& path);

// JudgeSignature of the held file against `pins`, leaving the file
// position at its start. NotChecked, without reading, when `pins` is empty.
SignatureVerdict VerifyHeldSignature(const HeldFile& file, const KeyPins& pins);

}  // namespace wayfarer
