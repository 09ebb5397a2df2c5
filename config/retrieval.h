// Configuration retrieval without the platform: the request flags, the
// rules that decide whether a body or a download counts, the scramble of the
// local copy, and the order of the three sources over an injected set of
// sources. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/check_items.h"
#include "config/document_stamp.h"

namespace wayfarer {

// INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_TRANSFER_ASCII.
constexpr uint32_t kRequestFlags = 0x84000001;
constexpr uint32_t kSecureFlag = 0x00800000;  // INTERNET_FLAG_SECURE
// The most one read of an HTTP body asks for (it asks for less when less has
// arrived). Chosen with bench/download_bench.cpp: under Wine, reads of this
// size reach the speed of the platform's own loop.
constexpr uint32_t kHttpReadSize = 64 * 1024;

// The open flags for `url`: the secure flag when it begins with "https://"
// in any letter case.
uint32_t RequestFlags(std::wstring_view url);

// What one request came to, as the two primitives see it.
struct HttpOutcome {
    bool opened = false;       // a request handle resulted and was sent
    uint32_t status = 0;       // 0 when the query failed
    uint32_t length = 0;       // Content-Length; 0 when absent
    uint64_t received = 0;     // body bytes read (and, for a download, written)
    bool readFailed = false;   // a read or a write failed before the end
};

// True when a fetched body is to be kept: status 200, read to its end, and
// as long as its Content-Length says when it says one.
bool BodyAccepted(const HttpOutcome& outcome);

// The result of a download: its length when the whole body was stored, or
// the bytes stored when the response had no length and was read to its end
// (0 for an empty one); 0 on every failure.
uint32_t DownloadResult(const HttpOutcome& outcome);

// position * 100 / length in 64 bits, stored in 32; 0 without a length.
int32_t ProgressPercent(uint64_t position, uint32_t length);

// The low byte of the key entry that scrambles byte `index`.
uint8_t ScrambleKeyByte(size_t index);

// XORs every byte with its key byte, the whole length, zero bytes included;
// applying it twice restores the bytes. A copy written by an older build
// (cut at its first zero) still reads back as the text up to that cut.
void ScrambleText(std::string& bytes);

// Why a document was passed over.
enum class DocumentRefusal {
    None,
    Unsigned,          // no signature
    SignatureInvalid,  // it does not verify: changed, garbled, or not one signer
    SignerNotPinned,   // a valid signature by a key the deployment does not pin
    Rollback,          // a lower serial than one this computer has taken
    Expired,           // past its expiry
    Undated,           // a serial or expiry that does not read
};
// A short reason in English for the console's JSON ("document-unsigned", ...).
const char* DocumentRefusalReason(DocumentRefusal refusal);

// What a document's signature came to.
struct SignatureOutcome {
    // The deployment pins document signers. Without pins nothing is
    // checked, and a document serves for checking only.
    bool checked = false;
    // Unsigned, SignatureInvalid or SignerNotPinned when it was refused.
    DocumentRefusal refusal = DocumentRefusal::None;
};

// Why a document the program took serves for checking only: nothing is
// repaired, installed or updated on its word.
enum class CheckOnlyReason {
    None,
    DocumentsNotPinned,  // the build pins no document signer: nobody vouches for it
    StateUnavailable,    // the program's protected folder cannot be had: its serial cannot be kept
};

// The local copy and the signature it came with.
struct LocalCopyRead {
    std::string text;
    std::string signature;
};

// What retrieval needs of the platform: the three sources of the document,
// its signature's check, the program's protected folder for what is kept
// between runs, and the clock.
class ConfigSources {
public:
    virtual ~ConfigSources() = default;
    // The server's document; empty on any failure.
    virtual std::string FetchServerDocument() = 0;
    // The server's signature of it, asked for once after the document came;
    // empty on any failure.
    virtual std::string FetchServerSignature() = 0;
    virtual SignatureOutcome CheckSignature(const std::string& document, const std::string& signature) = 0;
    // The program's own protected folder is held: only then is anything kept
    // or read back.
    virtual bool StateHeld() = 0;
    // The highest serial taken on this computer; 0 when none is kept.
    virtual uint64_t HighestSerial() = 0;
    virtual void SaveHighestSerial(uint64_t serial) = 0;
    virtual void SaveLocalCopy(const std::string& text, const std::string& signature) = 0;
    virtual bool LocalCopyExists() = 0;
    // Unscrambled; empty text when it cannot be read.
    virtual LocalCopyRead LoadLocalCopy() = 0;
    virtual std::string LoadBuiltInDocument() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t NowSeconds() = 0;
};

// Where the parsed text came from; None when no source gave any.
enum class ConfigSource { None, Server, LocalCopy, BuiltIn };

struct ConfigRetrieval {
    bool documentObtained = false;  // some text was handed to the parser
    ConfigSource source = ConfigSource::None;
    bool serverRejected = false;  // the server answered with something that is no document
    DocumentRefusal serverRefusal = DocumentRefusal::None;     // the server's document was passed over
    DocumentRefusal localCopyRefusal = DocumentRefusal::None;  // the local copy was passed over
    CheckOnlyReason checkOnly = CheckOnlyReason::None;          // of the document taken
    bool fromServer() const { return source == ConfigSource::Server; }
};

// Server first, else the local copy, else the built-in document; parses
// into `fresh`, which keeps what it held unless a document is taken.
// - The server's document is taken when its signature is by a pinned key
//   (checked before it is parsed), it parses, and its serial and expiry
//   pass (config/document_stamp.h). Taken, it is kept with its signature as
//   the local copy, and its serial as the highest when it was signed.
// - `fetchFailed` (the notice) runs when the server gave nothing or no
//   document; a document passed over is said through serverRefusal instead.
// - The local copy is read only from the protected folder, and passes the
//   same signature, serial and expiry checks again.
// - The built-in document is part of the executable and is trusted as it is.
ConfigRetrieval RetrieveConfiguration(ConfigSources& sources, CheckItems& fresh,
                                      const std::function<void()>& fetchFailed);

}  // namespace wayfarer
