#include "config/retrieval.h"

#include <utility>

namespace wayfarer {

namespace {

// Only the low byte of each entry is used; the copy is read only by the
// program that wrote it.
constexpr uint32_t kScrambleKey[5] = {0x6B1F03A7u, 0x2C5D91E4u, 0x0E7A4C3Bu, 0x51D8B6F2u, 0x3394E05Du};

wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

uint32_t RequestFlags(std::wstring_view url) {
    constexpr std::wstring_view kHttps = L"https://";
    bool secure = url.size() >= kHttps.size();
    for (size_t i = 0; secure && i < kHttps.size(); ++i) {
        secure = AsciiLower(url[i]) == kHttps[i];
    }
    return secure ? (kRequestFlags | kSecureFlag) : kRequestFlags;
}

bool BodyAccepted(const HttpOutcome& outcome) {
    if (!outcome.opened || outcome.readFailed || outcome.status != 200) {
        return false;
    }
    return outcome.length == 0 || outcome.received == outcome.length;
}

uint32_t DownloadResult(const HttpOutcome& outcome) {
    if (!BodyAccepted(outcome)) {
        return 0;
    }
    if (outcome.length != 0) {
        return outcome.length;
    }
    // A body past 4 GiB without a length cannot be told as a 32-bit result.
    return outcome.received > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(outcome.received);
}

int32_t ProgressPercent(uint64_t position, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(position * 100u / length));
}

uint8_t ScrambleKeyByte(size_t index) {
    return static_cast<uint8_t>(kScrambleKey[index % 5] & 0xFFu);
}

void ScrambleText(std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ ScrambleKeyByte(i));
    }
}

const char* DocumentRefusalReason(DocumentRefusal refusal) {
    switch (refusal) {
        case DocumentRefusal::None: return "";
        case DocumentRefusal::Unsigned: return "document-unsigned";
        case DocumentRefusal::SignatureInvalid: return "document-signature-invalid";
        case DocumentRefusal::SignerNotPinned: return "document-signer-not-pinned";
        case DocumentRefusal::Rollback: return "document-older-serial";
        case DocumentRefusal::Expired: return "document-expired";
        case DocumentRefusal::Undated: return "document-serial-or-expiry-malformed";
    }
    return "";
}

namespace {

DocumentRefusal RefusalOf(Freshness freshness) {
    switch (freshness) {
        case Freshness::Fresh: return DocumentRefusal::None;
        case Freshness::Rollback: return DocumentRefusal::Rollback;
        case Freshness::Expired: return DocumentRefusal::Expired;
        case Freshness::Malformed: return DocumentRefusal::Undated;
    }
    return DocumentRefusal::Undated;
}

// What one candidate document came to.
struct Candidate {
    bool parsed = false;
    DocumentRefusal refusal = DocumentRefusal::None;
    bool signatureChecked = false;
    uint64_t serial = 0;
};

// Signature first, then the parse (into `document`, a fresh record), then
// the serial and expiry.
Candidate Examine(ConfigSources& sources, const std::string& text, const std::string& signature,
                  uint64_t highestSerial, CheckItems& document) {
    Candidate candidate;
    const SignatureOutcome outcome = sources.CheckSignature(text, signature);
    candidate.signatureChecked = outcome.checked;
    if (outcome.checked && outcome.refusal != DocumentRefusal::None) {
        candidate.refusal = outcome.refusal;
        return candidate;
    }
    candidate.parsed = document.LoadFromText(text);
    if (!candidate.parsed) {
        return candidate;
    }
    candidate.refusal =
        RefusalOf(JudgeFreshness(document.serial, document.expires, highestSerial, sources.NowSeconds()));
    DocumentStamp stamp;
    if (ParseDocumentStamp(document.serial, document.expires, stamp)) {
        candidate.serial = stamp.serial;
    }
    return candidate;
}

}  // namespace

ConfigRetrieval RetrieveConfiguration(ConfigSources& sources, CheckItems& fresh,
                                      const std::function<void()>& fetchFailed) {
    ConfigRetrieval result;
    const bool stateHeld = sources.StateHeld();
    const uint64_t highest = stateHeld ? sources.HighestSerial() : 0;

    const std::string text = sources.FetchServerDocument();
    if (!text.empty()) {
        const std::string signature = sources.FetchServerSignature();
        CheckItems document(fresh.Environment());
        const Candidate server = Examine(sources, text, signature, highest, document);
        if (server.refusal != DocumentRefusal::None) {
            result.serverRefusal = server.refusal;
        } else if (!server.parsed) {
            // A captive portal's page, say: it must not replace the copy the
            // next offline start needs.
            result.serverRejected = true;
        } else {
            fresh = std::move(document);
            result.documentObtained = true;
            result.source = ConfigSource::Server;
            if (!server.signatureChecked) {
                result.checkOnly = CheckOnlyReason::DocumentsNotPinned;
            } else if (!stateHeld) {
                result.checkOnly = CheckOnlyReason::StateUnavailable;
            }
            if (stateHeld) {
                sources.SaveLocalCopy(text, signature);
                // Only a key the build pins may raise it: an unsigned
                // document could otherwise shut out every later one.
                if (server.signatureChecked && server.serial > highest) {
                    sources.SaveHighestSerial(server.serial);
                }
            }
            return result;
        }
    }
    if (result.serverRefusal == DocumentRefusal::None && fetchFailed) {
        fetchFailed();
    }
    // Kept copies are read only from the program's own folder: an item.xml
    // in the current folder, as older versions left it, is the user's.
    if (stateHeld && sources.LocalCopyExists()) {
        const LocalCopyRead copy = sources.LoadLocalCopy();
        if (!copy.text.empty()) {
            CheckItems document(fresh.Environment());
            const Candidate local = Examine(sources, copy.text, copy.signature, highest, document);
            result.documentObtained = result.documentObtained || local.parsed;
            if (local.refusal != DocumentRefusal::None) {
                result.localCopyRefusal = local.refusal;
            } else if (local.parsed) {
                fresh = std::move(document);
                result.source = ConfigSource::LocalCopy;
                if (!local.signatureChecked) {
                    result.checkOnly = CheckOnlyReason::DocumentsNotPinned;
                }
                return result;
            }
        }
        // An unreadable or damaged copy must not leave the program without
        // any document while the built-in one is at hand.
    }
    const std::string builtIn = sources.LoadBuiltInDocument();
    if (!builtIn.empty()) {
        result.documentObtained = true;
        result.source = ConfigSource::BuiltIn;
        CheckItems document(fresh.Environment());
        if (document.LoadFromText(builtIn)) {
            fresh = std::move(document);
        }
    }
    return result;
}

}  // namespace wayfarer
